#pragma once

#include "core/session/AttachProtocol.h"
#include "core/session/ChannelRecordStore.h"
#include "core/session/DatabaseRecordStore.h"
#include "core/session/ProgramSession.h"

#include <QHash>
#include <QList>
#include <QTimer>
#include <memory>
#include <optional>

class QLocalSocket;
class TProgramSettings;
class TSettingsDatabase;

// A window's session with another running instance (the service, or an
// instance of another session) over its command channel: it shows that
// instance's run states, history and settings, hands it every command and
// settings change, and opens that instance's bases.db for the records, or,
// where that file cannot be opened (a socket forwarded from another machine),
// asks the instance for them over the channel. When the link is lost it tries
// again every second and attaches anew; closing ends only this process. Main
// thread.
class TAttachedSession : public TProgramSession {
    Q_OBJECT
public:
    static constexpr int kRetryMs = 1000;
    // An instance that takes the connection but says nothing for this long
    // is stuck: the window drops the connection and tries again.
    static constexpr int kHelloWaitMs = 10000;
    // How long a dialog waits for the instance's answer to a record request:
    // well beyond the instance's own wait for a busy database.
    static constexpr int kAnswerWaitMs = 15000;

    explicit TAttachedSession(const QString& channelPath, QObject* parent = nullptr);
    ~TAttachedSession() override;

    // The first attach, waited for before a window opens: "" once attached,
    // else the Russian reason (the access line for a user the instance
    // refuses or whose rights do not reach its socket).
    QString Attach(int timeoutMs = 5000);

    // The window keys (placements, column widths, the history pane's height)
    // are the attaching user's: several users may attach at once, each on a
    // screen of their own, and the instance alone writes its INI. They are
    // read from path now and written there by End.
    void KeepWindowValuesIn(const QString& path);
    // That file of the user's: "Quorvandel/AttachedWindow.ini" in the XDG
    // configuration folder (XDG_CONFIG_HOME, else ~/.config).
    static QString WindowValuesFile();
    // The window's clean end ("Выход", a stop signal): the window puts its
    // values in (SettingsWriting), so a setting still being typed goes to
    // the instance, whose answers are waited for up to timeoutMs, and the
    // window keys are written. "" or the Russian reason they were not.
    QString End(int timeoutMs = 3000);

    // What the instance said of itself.
    QString ProgramFolder() const { return folder_; }
    bool IsService() const { return mode_ == QLatin1String("service"); }
    QString ServiceUser() const { return user_; }
    // False when the instance runs on another machine (a forwarded socket) or
    // its bases.db cannot be opened from here: the records then go through
    // the instance.
    bool DatabaseReachable() const { return databaseReachable_; }
    // For tests of an instance that does not answer.
    void SetAnswerWait(int ms) { answerWaitMs_ = ms; }

    TSessionLink Link() const override { return link_; }
    TRecordStore& Records() override;
    void RecordsSaved(TRecordKind kind) override;
    TRunStates RunStates() const override { return states_; }
    void Run(const TSessionCommand& command, std::function<void(const TCommandAnswer&)> answered) override;
    const TProgramSettings& Settings() const override;
    void ChangeSettings(std::function<void(TProgramSettings&)> edit,
                        std::function<void(const QString& error)> done) override;
    bool Locked() const override { return locked_; }
    void SetLocked(bool locked) override { locked_ = locked; }
    void Close() override;

    // The refusal a command or a change hears while the instance is gone.
    static QString UnavailableText();

private:
    void Connect();
    void Read();
    // Handles in order what has arrived, unless a record request waits.
    void TakeArrived();
    // False for a message that does not belong to the protocol.
    bool Handle(const QCborMap& message);
    void TakeHello(const QCborMap& message);
    void TakeLines(const QCborMap& message);
    // The connection has gone or must go; said once per loss.
    void LinkLost(const QString& why);
    void Send(const QCborMap& message);
    void ShowProgramLine(const QString& text, bool isError);
    // A record request sent and its answer waited for, bounded, without an
    // event loop: what else arrives meanwhile is handled afterwards, in order,
    // and a loss of the link is taken then too. Throws TStorageError.
    QCborMap Ask(QCborMap request);

    QString channelPath_;
    QString windowValuesPath_;
    QLocalSocket* socket_ = nullptr;
    attach::TMessageReader reader_;
    // Set between the attach frame and the hello.
    bool awaitingHello_ = false;
    QTimer helloWait_;
    QString failure_;
    TSessionLink link_ = TSessionLink::Lost;
    bool everAttached_ = false;
    QTimer retry_;

    QString instance_;
    qint64 lastLine_ = 0;
    QString folder_;
    QString mode_;
    QString user_;
    bool databaseReachable_ = true;
    std::unique_ptr<TSettingsDatabase> database_;
    std::unique_ptr<TDatabaseRecordStore> databaseRecords_;
    TChannelRecordStore channelRecords_;
    std::unique_ptr<TProgramSettings> settings_;
    TRunStates states_;
    bool locked_ = false;
    bool settingsSeen_ = false;

    // The first attach's lines, told once the event loop runs.
    bool holdingLines_ = false;
    QList<attach::THistoryLine> heldLines_;

    // Messages read but not yet handled, and a loss of the link met while a
    // record request waited.
    QList<QCborMap> arrived_;
    std::optional<QString> lossArrived_;
    bool asking_ = false;
    int answerWaitMs_ = kAnswerWaitMs;

    qint64 lastRequest_ = 0;
    QHash<qint64, std::function<void(const TCommandAnswer&)>> pendingRuns_;
    QHash<qint64, std::function<void(const QString&)>> pendingChanges_;
};
