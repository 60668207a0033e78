#pragma once

#include "core/storage/ExchangeSettings.h"
#include "ui/exchange/TCheckProgressForm.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

class QThread;
class ScheduleRow;
class TProgramSession;
class TSettingsSave;
struct ScheduleEntry;
namespace Ui {
class TExchangeForm;
}

// The exchange settings dialog: every setting of one exchange and its
// schedule, the look-ups on this machine (infobase folders, format, users,
// dial-up entries) and the connection checks. Made fresh for each opening.
class TExchangeForm : public QDialog {
    Q_OBJECT
public:
    TExchangeForm(TProgramSession& session, QWidget* parent = nullptr);
    ~TExchangeForm() override;

    // Each shows the dialog modally; true when the user confirmed and the
    // exchange with its schedule was stored. EditExchange gives false without
    // showing anything when the exchange does not exist.
    bool NewExchange();
    bool EditExchange(int id);

    // -1 while the exchange is new.
    int ExchangeId() const { return id_; }
    // A look-up or check that holds the dialog is running: it cannot be
    // confirmed or closed meanwhile.
    bool Busy() const { return blocking_ > 0 || check_; }
    // Any worker runs, also the infobase look-up that follows typing, or a
    // connection check waits for its answer.
    bool Working() const { return running_ > 0 || check_; }
    // The progress of the connection check now running; none when none runs.
    TCheckProgressForm* CheckProgress() const { return check_; }

public Q_SLOTS:
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Prepare(const QString& caption);
    void Put(const ExchangeSettings& s);
    ExchangeSettings Values() const;
    void Confirm();
    void ConnectRules();
    void ConnectButtons();
    void ShowHelp();

    // The rules that enable controls as their switches change.
    void ApplyDialUpRules();
    void ApplyReceiveTransportRule();
    void ApplySendTransportRule();
    void ApplySendAuthRule();
    void ApplyProxyRules();
    void ApplyTlsRules();
    void ApplyMonoRules();
    void ApplyServiceRules();
    void ApplyEventRules();
    void ApplyInjectionRules();
    void ApplyScheduleRule();
    void ApplyPackRule();
    void ApplyCodeHints();
    void ApplyAllRules();

    // The look-ups.
    void FillInfobaseFolders();
    void FillDialUpEntries();
    void RefreshInfobase();
    void TestDial();
    void TestHangUp();
    void ShowCheck(TCheckProgressForm::TCheck check);

    ScheduleRow* AddScheduleRow(const ScheduleEntry* entry);
    void RemoveScheduleRow(ScheduleRow* row);
    QList<ScheduleEntry> ScheduleEntries() const;

    // Runs work on a thread of its own and hands its result to done on the
    // dialog's thread; blocking ones disable the dialog meanwhile.
    template <class T>
    void RunOnWorker(bool blocking, std::function<T()> work, std::function<void(const T&)> done);
    void Finished(bool blocking);

    TProgramSession& session_;
    std::unique_ptr<Ui::TExchangeForm> ui;
    int id_ = -1;
    TSettingsSave* save_ = nullptr;
    // The record as loaded (new values for a new exchange): the fields the
    // dialog cannot show (a list index or a dial-up entry this machine does not
    // know) are stored back as they were.
    ExchangeSettings loaded_;
    QList<ScheduleRow*> rows_;
    int running_ = 0;
    int blocking_ = 0;
    // Only the newest infobase look-up may fill the lists.
    int infobaseLookup_ = 0;
    QList<QPointer<QThread>> workers_;
    // Gone (deleted on close) once the check answered or was cancelled.
    QPointer<TCheckProgressForm> check_;
};
