#pragma once

#include "core/session/ProgramSession.h"

#include <QString>
#include <functional>

class QLineEdit;
class QWidget;

// Hands a command to the program through the session. A refusal (busy,
// ending, a link lost) or a failure to start is never swallowed: it goes to
// refused when given, else to an error box over parent titled title; both
// only while parent lives.
void RunSessionCommand(TProgramSession& session, const TSessionCommand& command, QWidget* parent,
                       const QString& title, std::function<void(const QString& reason)> refused = {});

// Changes the program's settings through the session; a change the program
// did not make is shown in an error box over parent, while parent lives,
// and answered is called after, also only while parent lives.
void ChangeSessionSettings(TProgramSession& session, std::function<void(TProgramSettings&)> edit, QWidget* parent,
                           std::function<void()> answered = {});

// Enabled only while the program is within reach: a link to another
// instance that is lost disables the control, the link back enables it.
template <class C>
void EnableWhileLinked(TProgramSession& session, C& control)
{
    control.setEnabled(session.Link() != TSessionLink::Lost);
    QObject::connect(&session, &TProgramSession::LinkChanged, &control,
                     [&control](TSessionLink link) { control.setEnabled(link != TSessionLink::Lost); });
}

// A value the program reports back into a line edit: left alone when the
// edit already shows it, so that the echo of a user's own typing never moves
// the cursor.
void SetTextKeepingCursor(QLineEdit& edit, const QString& text);
