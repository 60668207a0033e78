#pragma once

#include "core/engine/jobs/JobHost.h"
#include "core/engine/jobs/JobLauncher.h"
#include "core/engine/jobs/RunLists.h"
#include "core/program/Autostart.h"
#include "core/program/ChannelMessage.h"
#include "core/program/JobThreads.h"
#include "core/session/ProgramSession.h"
#include "platform/ErrorReport.h"

#include <QLoggingCategory>
#include <QObject>
#include <QMap>
#include <QTimer>
#include <memory>

class TSettingsDatabase;
class TProgramSettings;
class TRunLists;
class THistory;
class TNotifier;
class TSoundPlayer;
class TAutoTimer;

// Every message the core handles, with its parameters; off unless switched
// on, e.g. QT_LOGGING_RULES="quorvandel.messages.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcMessages)

// The owner, for the life of the process, of the program's shared state:
// the settings database, the live program settings, and the handling of the
// messages $0401..$040A. It exists in both run modes; windows are views of it
// and jobs talk only to it. Lives on the main thread.
class TAppCore : public QObject, public TJobHost, public TJobLauncher {
    Q_OBJECT
public:
    explicit TAppCore(QObject* parent = nullptr);
    ~TAppCore() override;

    TSettingsDatabase& Database() override;
    TProgramSettings& Settings();
    const TProgramSettings& Settings() const override;

    // The run lists and the history sink; main thread only. The history
    // echoes every line to standard output until a window shows them.
    TRunLists& RunLists() override;
    THistory& History() override;
    QObject* MainThreadObject() override { return this; }

    // A balloon at the tray icon; on standard error until a tray notifier is set.
    void ShowBalloon(const QString& text, const QString& title, int timeout, TBalloonKind kind) override;
    void SetNotifier(std::unique_ptr<TNotifier> notifier);
    void PlaySoundFile(const QString& path) override;
    void PostJobMessage(int message) override { PostMessage(message, 0, 0); }

    // Creates the job threads of the program and starts them (JobLaunching.cpp).
    void StartReceive(int exchangeId, int scheduleEntryId, bool mergedRun, bool closeAfter) override;
    void StartSend(int exchangeId, int scheduleEntryId, bool onlyReceivedCodes, bool mergedRun,
                   bool closeAfter) override;
    void StartReceiveThenSend(int exchangeId, int scheduleEntryId, bool sendOnlyIfReceived, bool mergedRun,
                              bool closeAfter) override;
    void StartAllExchanges(int mode, bool closeAfter) override;
    void StartArchive(int archiveTaskId) override;
    void StartAllArchives() override;
    void StartGroupAction(int groupActionId) override;

    // Deletes work files older than an hour and history files older than the
    // setting OldFile in days; the ClearFilestTimer does it every five minutes.
    // A work file written since the earliest running job started may be that
    // job's and stays.
    void ClearOldFiles();

    // The job and runner threads running now; the program's ending waits for them.
    TJobThreads& JobThreads() { return jobThreads_; }
    // The program begins to end: no job starts from now on, except those
    // that commands already accepted and running runners ask for.
    void BeginEnding();
    // A line of the program itself in the history, "HH:mm:ss[Кворвандел] - text".
    enum class TLineKind { Info, Warning, Error };
    void WriteProgramLine(const QString& text, TLineKind kind = TLineKind::Info);

    // A command of a start, from the command channel on the channel's thread
    // or this start's own: taken (and queued) unless the program is ending
    // or it names an exchange that does not exist; the service takes no
    // close (a job given with one runs, the close is dropped). Every refusal
    // is a line in the history. reply, when set, hears the exit code of the
    // command's jobs once they have all ended, on the main thread.
    TChannelAnswer TakeCommand(const TChannelMessage& message, TChannelReply reply = {});
    // Service mode: see TakeCommand.
    void SetServiceMode(bool on) { serviceMode_ = on; }
    bool ServiceMode() const { return serviceMode_; }

    // A command of a window, this process's own or an attached one: refused
    // while the program ends, when the record it names does not exist, or
    // when its job would be turned away as busy now; else started. Main thread.
    TCommandAnswer TakeSessionCommand(const TSessionCommand& command);
    // An attached window changed these program settings ("Main" keys as the
    // file writes them): taken, written to the file at once, and told to
    // every window. "" or the reason they could not be written.
    QString ChangeProgramSettings(const QMap<QString, QString>& values);

    // Another start of this session asks for the window, from the channel's
    // thread, which waits for the main thread: taken when this instance shows
    // one (ShowWindowRequested is emitted then), else NoWindow.
    TChannelAnswer TakeShowRequest();
    // Main thread.
    void SetShowsWindow(bool on) { showsWindow_ = on; }

    // Errors of the main thread go here; standard error until set.
    void SetErrorReporter(TErrorReporter reporter);
    void ReportError(const QString& text) const;

    // The creation steps of the program: empty "TempFiles", compact, open and
    // upgrade the settings database. A failed compaction is reported and the
    // file is opened as it is; a failure to open or upgrade is reported and
    // the remaining steps are skipped, and false is given: the desktop
    // start-up goes on, the service's fails.
    bool Create();

    // "Quorvandel.ini" in the program folder. Reading never fails (defaults);
    // a failed write is reported and gives false. Reading begins with the
    // autostart state, which lives in the system; writing changes it only
    // when the user has changed the choice since it was read, for systemctl
    // is the authority on the service's enablement.
    void ReadSettings();
    bool WriteSettings(QString* failure = nullptr);
    // SIGHUP: the program settings read again from the file (kept values the
    // user changed in the window since the last write stay), the schedule
    // passed at once; a line in the history says so.
    void ReloadSettings();
    TAutostartState& Autostart() { return autostart_; }

    // Set at start when the program setting BlockApp is on: windows open only
    // after the lock password.
    bool Locked() const { return locked_; }
    void SetLocked(bool locked) { locked_ = locked; }

    // Queues one message; it is handled on the main thread in arrival order.
    // Callable from any thread.
    void PostMessage(int message, qint64 wParam, qint64 lParam);

    // A window (local or attached) saved records of this kind: RecordsChanged
    // tells every window and client to read them again. Main thread.
    void RecordsSaved(TRecordKind kind) { Q_EMIT RecordsChanged(kind); }

Q_SIGNALS:
    // Every message, before it is acted on.
    void MessageArrived(int message, qint64 wParam, qint64 lParam);
    void ExchangeListChanged();   // $0409
    void ArchiveListChanged();    // $040A
    // $0408: the run ends now; the settings are written on the way out.
    void CloseRequested();
    // The settings are about to be written: a window puts its live
    // placement and column widths into them now.
    void SettingsWriting();
    // What runs now has changed (a job registered or gone, a transfer state).
    void RunStatesChanged();
    // Records were saved by a window, or $0409/$040A arrived.
    void RecordsChanged(TRecordKind kind);
    // Another start of this session asks for the window to be shown.
    void ShowWindowRequested();
    // The program settings were read again or changed by an attached window.
    void ProgramSettingsChanged();
    // The program begins to end (BeginEnding).
    void EndingBegun();

private:
    void HandleMessage(int message, qint64 wParam, qint64 lParam);
    // A job of a command was turned away as busy: a line names the command.
    void SayRefusedAsBusy(TRunKind kind, int id, bool blockMultiTask);
    // Creates a job thread and starts it unless the program is ending.
    void Launch(const std::function<QThread*()>& make);

    // First, so that it is still there while the members below go.
    TJobThreads jobThreads_;
    std::unique_ptr<TSettingsDatabase> database_;
    std::unique_ptr<TProgramSettings> settings_;
    std::unique_ptr<TRunLists> runLists_;
    std::unique_ptr<THistory> history_;
    std::unique_ptr<TNotifier> notifier_;
    TSoundPlayer* soundPlayer_ = nullptr;
    QTimer ClearFilestTimer;
    TErrorReporter reporter_ = ReportToStandardError;
    bool locked_ = false;
    // Set on the main thread while it handles a command promised to its sender.
    bool handlingPromised_ = false;
    // The command whose jobs the main thread is starting now; 0 for none.
    int handlingCommand_ = 0;
    bool serviceMode_ = false;
    bool showsWindow_ = false;
    TAutostartState autostart_;
    TAutostartState autostartRead_;
    // The scheduler, from a successful Create() on: without the settings
    // database every pass would only fail.
    std::unique_ptr<TAutoTimer> autoTimer_;
};
