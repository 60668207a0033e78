/*
 * Releases the lock through a prompt repeated until the password is right or the user cancels; a
 * session that is not locked passes without one.
 */
#include "ui/lock/UnlockWindow.h"

#include "core/session/ProgramSession.h"
#include "core/storage/ProgramSettings.h"
#include "ui/common/Dialogs.h"
#include "ui/dialogs/TAuthForm.h"

bool UnlockWindow(TProgramSession& session, TAuthForm& prompt)
{
    if (!session.Locked())
        return true;
    const TProgramSettings& settings = session.Settings();
    const auto check = [&settings](const QString& typed) { return settings.CheckBlockPassword(typed); };
    // Lives outside the loop, so that an attempt outlasts its round.
    QString typed;
    for (;;) {
        switch (prompt.AskPassword(QStringLiteral("Программа заблокирована"), typed, check)) {
        case TPromptResult::Cancelled:
            return false;
        case TPromptResult::Confirmed:
            session.SetLocked(false);
            return true;
        case TPromptResult::Refused:
            Dialogs::Error(prompt.parentWidget(), QStringLiteral("Кворвандел"), QStringLiteral("Пароль не верный!"));
            // Leaves only the switch; the loop then asks again.
            break;
        }
    }
}
