/*
 * Sends the edits of a text field to the program's settings and shows the program's value back. A
 * change either goes out at once or restarts the pause timer, and the field is reloaded only when
 * no edit is waiting or unanswered.
 */
#include "ui/common/TypedSetting.h"

#include "core/session/ProgramSession.h"
#include "core/storage/ProgramSettings.h"
#include "ui/common/SessionCalls.h"

#include <QLineEdit>
#include <QSignalBlocker>

TTypedSetting::TTypedSetting(TProgramSession& session, QLineEdit& edit, TGetter getter, TSetter setter)
    : QObject(&edit), session_(session), edit_(edit), getter_(getter), setter_(setter)
{
    pause_.setSingleShot(true);
    pause_.setInterval(kPauseMs);
    connect(&pause_, &QTimer::timeout, this, &TTypedSetting::SendNow);
    connect(&edit_, &QLineEdit::textChanged, this, [this] {
        if (session_.Link() == TSessionLink::Local)
            SendNow();
        else
            pause_.start();
    });
    connect(&edit_, &QLineEdit::editingFinished, this, &TTypedSetting::Send);
    connect(&session_, &TProgramSession::SettingsWriting, this, &TTypedSetting::Send);
}

void TTypedSetting::Load()
{
    if (Pending())
        return;
    // Without the blocker, setText would emit textChanged and the loaded value would be sent
    // straight back.
    const QSignalBlocker quiet(edit_);
    SetTextKeepingCursor(edit_, (session_.Settings().*getter_)());
}

void TTypedSetting::Send()
{
    if (pause_.isActive())
        SendNow();
}

void TTypedSetting::SendNow()
{
    pause_.stop();
    // Counts the answers still due: after two quick sends the first answer leaves 1 and loads
    // nothing, the second reaches 0 and loads.
    ++unanswered_;
    ChangeSessionSettings(
        session_, [setter = setter_, text = edit_.text()](TProgramSettings& s) { (s.*setter)(text); }, &edit_,
        [this] {
            // The program's value from now on: its own form of the text, or
            // another window's change that came after.
            if (--unanswered_ == 0)
                Load();
        });
}
