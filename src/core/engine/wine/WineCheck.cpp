/*
 * Builds the report on the Wine setup by making every test in turn and adding a line for each,
 * good or bad. A failure does not stop the later tests, so the user sees all the problems at once.
 * The drive test needs a prefix that is already made and counts as passed when there is none yet,
 * with a text that says so.
 */
#include "core/engine/wine/WineCheck.h"

#include "core/engine/wine/WindowsPaths.h"
#include "core/engine/wine/WineDisplay.h"
#include "core/engine/wine/WineKeeper.h"
#include "core/engine/wine/WineSetup.h"
#include "platform/ProgramFolder.h"

#include <QFileInfo>
#include <QStringList>

TWineCheck CheckWineSetup(const TWineSetup& setup)
{
    QStringList lines;
    bool ready = true;
    // Both texts are built before the call, whatever ok is, so their arguments must be usable in
    // either case. One failure keeps ready false to the end.
    const auto point = [&](bool ok, const QString& good, const QString& bad) {
        lines << (ok ? QStringLiteral("Да: ") + good : QStringLiteral("Нет: ") + bad);
        ready = ready && ok;
    };
    const QString wine = WineProgram(setup.WineCommand);
    point(!wine.isEmpty(), QStringLiteral("Wine \"%1\"").arg(wine),
          QStringLiteral("команда Wine \"%1\" не найдена; установите пакеты wine и wine32:i386").arg(setup.WineCommand));
    point(!WineLauncherPath().isEmpty(), QStringLiteral("программа запуска 1С \"%1\"").arg(WineLauncherPath()),
          QStringLiteral("нет quorvandel-launch.exe; переустановите пакет программы"));
    point(IsWindowsProgram(setup.Exe) && QFileInfo(setup.Exe).isFile(), QStringLiteral("1С \"%1\"").arg(setup.Exe),
          QStringLiteral("\"%1\" не файл .exe конфигуратора 1С").arg(setup.Exe));
    const bool prefixMade = PrefixIsMade(setup.Prefix);
    const QString owner = PrefixOwnerProblem(setup.Prefix);
    // An empty owner problem also covers a prefix that does not exist but can be created, hence
    // the two good texts.
    point(owner.isEmpty(),
          prefixMade ? QStringLiteral("префикс \"%1\" этого пользователя").arg(setup.Prefix)
                     : QStringLiteral("префикса \"%1\" ещё нет: Wine создаст его при первом запуске").arg(setup.Prefix),
          owner);
    const TDriveMap drives(setup.Prefix);
    const QString tempFiles = ProgramPath(QStringLiteral("TempFiles"));
    point(!prefixMade || !drives.ToWindows(tempFiles).isEmpty(),
          prefixMade ? QStringLiteral("рабочие файлы видны 1С как \"%1\"").arg(drives.ToWindows(tempFiles))
                     : QStringLiteral("диски префикса будут проверены после его создания"),
          QStringLiteral("ни один диск префикса (dosdevices) не ведёт к \"%1\"; верните диск Z: -> /").arg(tempFiles));
    point(!setup.Locale.isEmpty(), QStringLiteral("локаль %1 для кодовой страницы %2").arg(setup.Locale, QString::fromLatin1(setup.CodePage)),
          LocaleFixText(setup.CodePage));
    // The description serves as both the test and the good text: it is empty when no display can
    // be had.
    const QString display = DisplayDescription();
    point(!display.isEmpty(), display,
          QStringLiteral("нет дисплея, и Xvfb не установлен: конфигуратор 1С с окнами не запустится; установите пакет xvfb"));
    return {ready, lines.join(u'\n')};
}
