/*
 * Works out from the program's settings how Wine is to be run, and builds the environment its
 * processes get. WineSetupFor gathers the command, home folder, prefix and locale in one
 * TWineSetup, and WineEnvironment later turns that into variables, adding a display. A lookup that
 * finds nothing returns an empty string, which callers must test for. Asking for the environment
 * may start the private X server, so it is more than a plain read.
 */
#include "core/engine/wine/WineSetup.h"

#include "core/engine/wine/WineDisplay.h"
#include "core/storage/ProgramSettings.h"
#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <clocale>
#include <locale.h>
#include <unistd.h>

namespace {

// Locales are tried from left to right; Package is the one named in the advice to the user when
// none of them is installed.
struct TCodePageLocales {
    const char* CodePage;
    QStringList Locales;
    const char* Package;
};

// Wine takes its ANSI code page from the locale's language and country.
const TCodePageLocales KnownLocales[] = {
    {"CP1251", {"ru_RU.UTF-8", "uk_UA.UTF-8", "be_BY.UTF-8", "bg_BG.UTF-8"}, "ru_RU.UTF-8"},
    {"CP1250", {"pl_PL.UTF-8", "cs_CZ.UTF-8", "hu_HU.UTF-8"}, "pl_PL.UTF-8"},
    {"CP1252", {"en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}, "en_US.UTF-8"},
    {"CP1253", {"el_GR.UTF-8"}, "el_GR.UTF-8"},
    {"CP1254", {"tr_TR.UTF-8"}, "tr_TR.UTF-8"},
    {"CP1257", {"lt_LT.UTF-8", "lv_LV.UTF-8", "et_EE.UTF-8"}, "lt_LT.UTF-8"},
};

const TCodePageLocales* LocalesOf(const QByteArray& codePage)
{
    // "windows-1251" becomes "WINDOWS-1251" and then "CP1251", so both spellings find the same
    // row.
    const QByteArray name = codePage.trimmed().toUpper().replace("WINDOWS-", "CP");
    for (const TCodePageLocales& known : KnownLocales)
        if (name == known.CodePage)
            return &known;
    return nullptr;
}

bool LocaleInstalled(const QString& name)
{
    // newlocale gives a null handle for a locale the system does not have and, unlike setlocale,
    // leaves the locale of this process as it was.
    const locale_t loc = ::newlocale(LC_ALL_MASK, name.toLatin1().constData(), locale_t(nullptr));
    if (loc == locale_t(nullptr))
        return false;
    ::freelocale(loc);
    return true;
}

QString UsableHome()
{
    const QString home = qEnvironmentVariable("HOME");
    const QFileInfo info(home);
    // A service may have no HOME, or one it cannot write to. The program folder then takes its
    // place, and the default prefix lands there too.
    if (!home.isEmpty() && info.isDir() && ::access(QFile::encodeName(home).constData(), W_OK) == 0)
        return QDir::cleanPath(home);
    return ProgramFolder();
}

} // namespace

bool IsWindowsProgram(const QString& path)
{
    return path.trimmed().endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

QString WinePrefixFor(const QString& exe, const QString& prefixSetting, const QString& home)
{
    // A prefix given in the settings wins over the one that the path of the .exe suggests.
    if (!prefixSetting.trimmed().isEmpty())
        return QDir::cleanPath(prefixSetting.trimmed());
    const QString path = QDir::cleanPath(QFileInfo(exe).absoluteFilePath());
    // The last "/drive_c/" in the path counts, in any case: /srv/w/drive_c/Shop/a.exe gives the
    // prefix /srv/w. A match at position 0 would leave an empty prefix, so it falls through to the
    // default below.
    const qsizetype driveC = path.lastIndexOf(QLatin1String("/drive_c/"), -1, Qt::CaseInsensitive);
    if (driveC > 0)
        return path.left(driveC);
    return home + QStringLiteral("/.wine");
}

TWineSetup WineSetupFor(const TProgramSettings& settings)
{
    TWineSetup setup;
    setup.Exe = settings.PathTo1C().trimmed();
    setup.WineCommand = settings.WineCommand().trimmed();
    if (setup.WineCommand.isEmpty())
        setup.WineCommand = QStringLiteral("wine");
    setup.Home = UsableHome();
    // Home must be set before this line, since the prefix may fall back to the ".wine" folder in
    // it.
    setup.Prefix = WinePrefixFor(setup.Exe, settings.WinePrefix(), setup.Home);
    setup.CodePage = settings.CodePage();
    setup.Locale = LocaleForCodePage(setup.CodePage);
    return setup;
}

QString LocaleForCodePage(const QByteArray& codePage)
{
    const TCodePageLocales* known = LocalesOf(codePage);
    if (!known)
        return {};
    // For CP1251 on a system with only uk_UA.UTF-8, ru_RU.UTF-8 is tried first and fails, and
    // uk_UA.UTF-8 is returned.
    for (const QString& name : known->Locales)
        if (LocaleInstalled(name))
            return name;
    return {};
}

QString LocaleFixText(const QByteArray& codePage)
{
    // LocaleForCodePage returns empty for two reasons, an unknown code page or a known one with no
    // locale installed. The table is searched again here to tell them apart, as each needs its own
    // advice.
    const TCodePageLocales* known = LocalesOf(codePage);
    if (!known)
        return QStringLiteral("Ошибка! Для кодовой страницы %1 нет подходящей локали Wine: 1С под Wine работает в "
                              "кодовых страницах CP1250..CP1257; укажите одну из них в настройке CodePage.")
            .arg(QString::fromLatin1(codePage));
    return QStringLiteral("Ошибка! В системе нет локали %1: без неё Wine передаст 1С русские буквы путей и "
                          "текстов как \"?\". Создайте её: добавьте строку \"%1 UTF-8\" в /etc/locale.gen и "
                          "выполните locale-gen (пакет locales), или установите пакет locales-all.")
        .arg(QString::fromLatin1(known->Package));
}

QString WineProgram(const QString& wineCommand)
{
    // A command with a slash is a path and is not searched for elsewhere; a bare name such as
    // "wine" is looked up in PATH.
    if (wineCommand.contains(u'/'))
        return QFileInfo(wineCommand).isExecutable() ? wineCommand : QString();
    return QStandardPaths::findExecutable(wineCommand);
}

QString WineServerFor(const QString& wineCommand)
{
    if (wineCommand.contains(u'/')) {
        // For /opt/w/bin/wine this is /opt/w/bin/wineserver: the server next to the command is
        // preferred to one from PATH, which may belong to another Wine.
        const QString beside = QFileInfo(wineCommand).absolutePath() + QStringLiteral("/wineserver");
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QStandardPaths::findExecutable(QStringLiteral("wineserver"));
}

QStringList WineEnvironment(const TWineSetup& setup)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), setup.Prefix);
    environment.insert(QStringLiteral("HOME"), setup.Home);
    // Wine's own errors stay: they tell why a start failed.
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("fixme-all"));
    // No menu entries, file associations or Mono/Gecko questions from a batch run.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("winemenubuilder.exe=d;mscoree=d;mshtml=d"));
    // 1C's Configurator opens windows even in batch mode.
    if (const std::optional<TWineDisplay> display = WineDisplay()) {
        environment.insert(QStringLiteral("DISPLAY"), display->Display);
        // With an empty Authority an XAUTHORITY inherited from the program's own environment stays
        // as it is.
        if (!display->Authority.isEmpty())
            environment.insert(QStringLiteral("XAUTHORITY"), display->Authority);
    }
    if (!setup.Locale.isEmpty()) {
        // keys() returns a separate list, so entries can be removed inside the loop. An inherited
        // LC_ALL goes as well, which is why the new one is inserted only after the loop.
        for (const QString& name : environment.keys())
            if (name.startsWith(QLatin1String("LC_")))
                environment.remove(name);
        environment.insert(QStringLiteral("LC_ALL"), setup.Locale);
        environment.insert(QStringLiteral("LANG"), setup.Locale);
    }
    return environment.toStringList();
}

QString WineLauncherPath()
{
    const QString folder = QCoreApplication::applicationDirPath();
    // The folder of the program itself comes first, then the installed layout: from /usr/bin the
    // second candidate is /usr/lib/quorvandel/quorvandel-launch.exe once cleanPath has resolved
    // the "..".
    for (const QString& candidate : {folder + QStringLiteral("/quorvandel-launch.exe"),
                                     folder + QStringLiteral("/../lib/quorvandel/quorvandel-launch.exe")}) {
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    }
    return {};
}
