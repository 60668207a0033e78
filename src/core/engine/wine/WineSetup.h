#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class TProgramSettings;

// A PathTo1C naming a Windows program (any "*.exe", letter case ignored):
// the program runs it under Wine itself.
bool IsWindowsProgram(const QString& path);

// Where and how a Windows Configurator runs.
struct TWineSetup {
    QString Exe;          // PathTo1C
    QString WineCommand;  // the setting, default "wine"
    QString Prefix;       // the Wine prefix, no trailing "/"
    QString Home;         // HOME of Wine and of the Configurator
    QString Locale;       // LC_ALL of the child; empty when none fits CodePage
    QByteArray CodePage;  // the program setting
};

// The setup the settings give. An empty prefix setting means the folder above
// the "drive_c" the .exe lies in, else "<home>/.wine". The home is $HOME when
// it is a folder this user may write (a service user has often none), else
// the program folder, so a service keeps its prefix there.
TWineSetup WineSetupFor(const TProgramSettings& settings);

QString WinePrefixFor(const QString& exe, const QString& prefixSetting, const QString& home);

// A locale of this machine whose language makes Wine's ANSI code page the
// given one (CP1251: ru_RU.UTF-8, else another Cyrillic UTF-8 locale). UTF-8,
// so that Wine reads the Linux file names right. Empty when none is installed.
QString LocaleForCodePage(const QByteArray& codePage);
// What to install when LocaleForCodePage finds none.
QString LocaleFixText(const QByteArray& codePage);

// The wineserver that belongs to the Wine command: beside it when the
// command is a path, else the one on the PATH. Empty when there is none.
QString WineServerFor(const QString& wineCommand);

// The Wine command as a program path: found on the PATH when it is a name.
// Empty when there is no such program.
QString WineProgram(const QString& wineCommand);

// The environment of Wine's processes: ours, with WINEPREFIX, HOME, the
// locale, a display (WineDisplay) and Wine's debug output kept to its errors.
QStringList WineEnvironment(const TWineSetup& setup);

// quorvandel-launch.exe, the program's own helper inside the prefix: beside
// the executable, or in the installed library folder. Empty when missing.
QString WineLauncherPath();
