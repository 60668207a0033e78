#pragma once

#include "core/engine/jobs/RunLists.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <utility>

class TProgramSettings;
class TRecordStore;
struct TAutostartState;

// What runs now, as the windows show it: a copy, so that a window never
// reaches into the program's own run lists.
struct TRunStates {
    QList<int> Rec;
    QList<int> Send;
    QList<int> Auto;
    QList<int> Arc;
    QList<int> GD;
    // "12,3 МБ из 100,0 МБ, 1,2 МБ/с" by the job's kind and id, while one runs.
    QMap<std::pair<TRunKind, int>, QString> TransferStates;

    static TRunStates Of(const TRunLists& lists);
    const QList<int>& List(TRunKind kind) const;
    bool Holds(TRunKind kind, int id) const { return List(kind).contains(id); }
    QString TransferState(TRunKind kind, int id) const { return TransferStates.value({kind, id}); }
    bool AnyRunning() const;

    friend bool operator==(const TRunStates&, const TRunStates&) = default;
};

// One thing a window asks the program to do.
enum class TSessionCommandKind {
    Receive,          // Id: the exchange
    Send,             // Id: the exchange
    ReceiveThenSend,  // Id: the exchange; SendOnlyIfReceived
    AllExchanges,     // Mode: 0 receive, 1 send, 2 receive then send
    Archive,          // Id: the archive task
    AllArchives,
    GroupAction,      // Id: the group action
    StopGroupAction,  // Id: the group action
};

struct TSessionCommand {
    TSessionCommandKind Kind = TSessionCommandKind::Receive;
    int Id = 0;
    int Mode = 0;
    bool SendOnlyIfReceived = false;

    friend bool operator==(const TSessionCommand&, const TSessionCommand&) = default;
};

// The program's answer to a command: taken, or refused with the reason in
// plain Russian ("Обмен «Склад» уже выполняется.", "Служба завершает работу.").
struct TCommandAnswer {
    bool Taken = true;
    QString Refusal;
};

// Whose program the windows see: this process's own, or another instance's
// (the service) through the command channel, or that instance gone for now.
enum class TSessionLink { Local, Attached, Lost };

// The kinds of records a window edits.
enum class TRecordKind { Exchanges, ArchiveTasks, GroupActions };

// Everything the main window and its dialogs show and do goes through this:
// the run states, the records, the commands, the history stream, the program
// settings. The local core of a desktop instance and the client attached to a
// running instance are its two implementations; no window knows which one it
// has. Main thread only.
class TProgramSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TProgramSession() override = default;

    virtual TSessionLink Link() const = 0;

    // The records the windows list and edit: the program's settings
    // database, which an attached window opens when it can reach the file
    // and otherwise asks the program for over the channel. Saves run in one
    // transaction each.
    virtual TRecordStore& Records() = 0;
    // A window has saved, deleted or copied records of this kind: the
    // program and every other window read them again.
    virtual void RecordsSaved(TRecordKind kind) = 0;

    virtual TRunStates RunStates() const = 0;

    // Hands a command to the program; answered is called once, on the main
    // thread, perhaps before Run returns.
    virtual void Run(const TSessionCommand& command, std::function<void(const TCommandAnswer&)> answered) = 0;

    // The program's settings as the program uses them.
    virtual const TProgramSettings& Settings() const = 0;
    // edit is applied to the program's settings, which the program then
    // writes (an attached window's program is the only writer of its INI);
    // done hears "" or the Russian reason the change was not made.
    virtual void ChangeSettings(std::function<void(TProgramSettings&)> edit,
                                std::function<void(const QString& error)> done) = 0;

    // How this machine starts the program by itself, which the settings page
    // edits and the program writes with its settings; none for a window
    // attached to another instance, whose start is systemctl's business.
    virtual TAutostartState* Autostart() { return nullptr; }

    // The window lock of the setting BlockApp.
    virtual bool Locked() const = 0;
    virtual void SetLocked(bool locked) = 0;

    // "Выход": a local program ends; an attached window ends alone and never
    // touches the program it is attached to.
    virtual void Close() = 0;

Q_SIGNALS:
    // A history line as the program shows it; an attached window first hears
    // the day's earlier lines.
    void LineShown(const QString& line, bool isError);
    void RunStatesChanged();
    void RecordsChanged(TRecordKind kind);
    void SettingsChanged();
    // The program is about to write its settings (an attached window: it
    // ends): a window puts its placement and column widths into them now,
    // and what is still being typed on its settings page, through
    // ChangeSettings.
    void SettingsWriting();
    void LinkChanged(TSessionLink link);
    // Another start of the same session asked for the window: show it,
    // raise it, and ask for the lock password when locked.
    void ShowRequested();
    // The program ends now: the window goes.
    void CloseRequested();
};
