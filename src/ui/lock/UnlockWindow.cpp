/*
 * Repeats the password prompt until the settings accept the entry or the user cancels; a match
 * alone releases the lock.
 */
#include "lock/UnlockWindow.h"

#include "app/TAppCore.h"
#include "common/Dialogs.h"
#include "dialogs/TAuthForm.h"
#include "storage/ProgramSettings.h"

bool UnlockWindow(TAppCore& core, TAuthForm& prompt)
{
    if (!core.Locked())
        return true;
    // Declared outside the loop, so its content carries over into the next prompt.
    QString typed;
    for (;;) {
        if (!prompt.AskPassword(QStringLiteral("Программа заблокирована"), typed))
            return false;
        if (core.Settings().CheckBlockPassword(typed)) {
            core.SetLocked(false);
            return true;
        }
        Dialogs::Error(prompt.parentWidget(), QStringLiteral("Кворвандел"), QStringLiteral("Пароль не верный!"));
    }
}
