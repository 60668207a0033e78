/*
 * Adapts this process's TAppCore to the session interface the windows use. Calls go straight to
 * the core, and the constructor relays the core's signals as the session's own, so windows hear of
 * changes without knowing the core. Nothing is cached: each getter asks the core when called. Run
 * states leave as a copy, while settings and autostart are the core's own objects. The core is
 * held by reference and must outlive the session.
 */
#include "core/session/LocalSession.h"

#include "core/engine/history/History.h"
#include "core/engine/jobs/Messages.h"
#include "core/program/TAppCore.h"

namespace {

// The tray callback $0401 another start may send: the icon's id in wParam, a
// left click or double click in lParam asks for the window.
constexpr qint64 kTrayIconId = 1;
constexpr qint64 kLeftButtonUp = 0x0202;
constexpr qint64 kLeftDoubleClick = 0x0203;

} // namespace

TLocalSession::TLocalSession(TAppCore& core, QObject* parent)
    : TProgramSession(parent), core_(core), records_(core.Database())
{
    core_.History().SetConsoleEcho(false);
    connect(&core_.History(), &THistory::LineShown, this, &TProgramSession::LineShown);
    connect(&core_, &TAppCore::RunStatesChanged, this, &TProgramSession::RunStatesChanged);
    connect(&core_, &TAppCore::RecordsChanged, this, &TProgramSession::RecordsChanged);
    connect(&core_, &TAppCore::ShowWindowRequested, this, &TProgramSession::ShowRequested);
    connect(&core_, &TAppCore::CloseRequested, this, &TProgramSession::CloseRequested);
    connect(&core_, &TAppCore::SettingsWriting, this, &TProgramSession::SettingsWriting);
    connect(&core_, &TAppCore::ProgramSettingsChanged, this, &TProgramSession::SettingsChanged);
    // Passing this as the context drops the connection when the session is destroyed. Other
    // messages, icon ids and mouse events are ignored: wParam 1 with lParam 0x0202 asks for the
    // window, wParam 2 does not.
    connect(&core_, &TAppCore::MessageArrived, this, [this](int message, qint64 wParam, qint64 lParam) {
        if (message == msg::TrayIcon && wParam == kTrayIconId && (lParam == kLeftButtonUp || lParam == kLeftDoubleClick))
            Q_EMIT ShowRequested();
    });
}

void TLocalSession::RecordsSaved(TRecordKind kind)
{
    core_.RecordsSaved(kind);
}

TRunStates TLocalSession::RunStates() const
{
    // The copy does not follow later changes, so a window asks again after RunStatesChanged.
    return TRunStates::Of(core_.RunLists());
}

void TLocalSession::Run(const TSessionCommand& command, std::function<void(const TCommandAnswer&)> answered)
{
    // The core answers at once, so answered runs before Run returns. An empty callback is allowed.
    const TCommandAnswer answer = core_.TakeSessionCommand(command);
    if (answered)
        answered(answer);
}

const TProgramSettings& TLocalSession::Settings() const
{
    return core_.Settings();
}

void TLocalSession::ChangeSettings(std::function<void(TProgramSettings&)> edit,
                                   std::function<void(const QString& error)> done)
{
    // edit must not be empty, as it is called unchecked. done then gets an empty string, since
    // this path has no failure to report. The core's signal comes last and returns through the
    // constructor's connection as SettingsChanged, so it is not emitted here a second time.
    edit(core_.Settings());
    if (done)
        done(QString());
    // Windows attached to this program follow it too.
    Q_EMIT core_.ProgramSettingsChanged();
}

TAutostartState* TLocalSession::Autostart()
{
    // Not null here, unlike the base class default. The core keeps ownership, so the caller must
    // not delete it.
    return &core_.Autostart();
}

bool TLocalSession::Locked() const
{
    return core_.Locked();
}

void TLocalSession::SetLocked(bool locked)
{
    core_.SetLocked(locked);
}

void TLocalSession::Close()
{
    core_.PostMessage(msg::Close, 0, 0);
}
