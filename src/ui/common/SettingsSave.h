#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QDialog;
class QWidget;
class TRecordStore;

// A save into the settings database from a window, which must never freeze
// while another program holds bases.db: each try waits at most the store's
// WriteWaitMs for the file; a try that found it held is repeated every RetryMs, the window
// disabled with a busy cursor meanwhile but alive, for up to GiveUpMs. The
// save runs whole or not at all (the storage functions take one transaction).
class TSettingsSave : public QObject {
    Q_OBJECT
public:
    static constexpr int RetryMs = 200;
    static constexpr int GiveUpMs = 5000;

    TSettingsSave(QWidget& window, TRecordStore& records);

    // Runs save at once, and again later while the file is held; then saved,
    // or failed with the reason in plain Russian (a held file, or what the
    // storage said). Both may run before Run returns.
    void Run(std::function<void()> save, std::function<void()> saved, std::function<void(const QString&)> failed);
    bool Running() const { return running_; }
    // A dialog's Ok: save, then the dialog accepted; a failure shown in an
    // error box under `notSaved`, the dialog left open with its values.
    void SaveThenAccept(QDialog& dialog, const QString& title, const QString& notSaved, std::function<void()> save);

    // The reason given when the file stayed held.
    static QString BusyText(const QString& path);

private:
    void Try();
    void Stop();

    QWidget& window_;
    TRecordStore& records_;
    std::function<void()> save_;
    std::function<void()> saved_;
    std::function<void(const QString&)> failed_;
    QTimer retry_;
    QElapsedTimer since_;
    bool running_ = false;
    // The window was disabled by a busy try, and is enabled again by us.
    bool waiting_ = false;
};
