#include "lock/UnlockWindow.h"

#include "app/TAppCore.h"
#include "common/Dialogs.h"
#include "dialogs/TAuthForm.h"
#include "storage/ProgramSettings.h"

bool UnlockWindow(TAppCore& core, TAuthForm& prompt)
{
    if (!core.Locked())
        return true;
    const TProgramSettings& settings = core.Settings();
    const auto check = [&settings](const QString& typed) { return settings.CheckBlockPassword(typed); };
    QString typed;
    for (;;) {
        switch (prompt.AskPassword(QStringLiteral("Программа заблокирована"), typed, check)) {
        case TPromptResult::Cancelled:
            return false;
        case TPromptResult::Confirmed:
            core.SetLocked(false);
            return true;
        case TPromptResult::Refused:
            Dialogs::Error(prompt.parentWidget(), QStringLiteral("Кворвандел"), QStringLiteral("Пароль не верный!"));
            break;
        }
    }
}
