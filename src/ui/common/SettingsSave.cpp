/*
 * Runs a save and repeats it on a timer while the database is busy, so that the event loop keeps
 * turning between tries. Run stores the callbacks and calls Try, which either schedules itself
 * again or resets the state through Stop and then reports to saved or failed.
 */
#include "ui/common/SettingsSave.h"

#include "core/session/RecordStore.h"
#include "core/storage/StorageError.h"
#include "ui/common/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QWidget>

TSettingsSave::TSettingsSave(QWidget& window, TRecordStore& records)
    : QObject(&window), window_(window), records_(records)
{
    retry_.setSingleShot(true);
    retry_.setInterval(RetryMs);
    connect(&retry_, &QTimer::timeout, this, &TSettingsSave::Try);
}

QString TSettingsSave::BusyText(const QString& path)
{
    return QStringLiteral("База настроек «%1» занята другой программой, изменения не сохранены. Закройте программу, "
                          "которая её держит, или подождите и нажмите Ok ещё раз.")
        .arg(QDir::toNativeSeparators(path));
}

void TSettingsSave::Run(std::function<void()> save, std::function<void()> saved,
                        std::function<void(const QString&)> failed)
{
    // A call made during a save is dropped whole: none of its callbacks will run.
    if (running_)
        return;
    save_ = std::move(save);
    saved_ = std::move(saved);
    failed_ = std::move(failed);
    running_ = true;
    since_.start();
    Try();
}

void TSettingsSave::SaveThenAccept(QDialog& dialog, const QString& title, const QString& notSaved,
                                   std::function<void()> save)
{
    // The dialog's own accept() confirms through here: QDialog's closes it.
    Run(std::move(save), [&dialog] { dialog.QDialog::accept(); },
        [&dialog, title, notSaved](const QString& why) { Dialogs::Error(&dialog, title, notSaved + u'\n' + why); });
}

void TSettingsSave::Try()
{
    QString failure;
    try {
        save_();
    } catch (const TStorageError& error) {
        // The limit is checked only after a busy try: one that fails at 4900 ms is repeated about
        // 200 ms later, and reported if the file is still held.
        if (error.Busy() && since_.elapsed() < GiveUpMs) {
            // Override cursors stack, so one is set on the first busy try only, to match the
            // single restore in Stop.
            if (!waiting_) {
                waiting_ = true;
                window_.setEnabled(false);
                QApplication::setOverrideCursor(Qt::BusyCursor);
            }
            retry_.start();
            return;
        }
        failure = error.Busy() ? BusyText(records_.DatabasePath()) : error.Message();
    }
    // The callbacks are moved out and the state reset first, so the window is enabled again before
    // an error box opens, and a callback may start a new Run.
    const auto saved = std::move(saved_);
    const auto failed = std::move(failed_);
    Stop();
    if (failure.isEmpty())
        saved();
    else
        failed(failure);
}

void TSettingsSave::Stop()
{
    running_ = false;
    save_ = {};
    if (waiting_) {
        waiting_ = false;
        window_.setEnabled(true);
        QApplication::restoreOverrideCursor();
    }
}
