#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The program as the systemd service "quorvandel.service". The unit folder
// is QUORVANDEL_SYSTEMD_DIR when set, else /etc/systemd/system; the
// systemctl program is QUORVANDEL_SYSTEMCTL when set, else "systemctl" on the
// PATH (tests point both elsewhere).

QString ServiceUnitName();
QString ServiceUnitFolder();
QString ServiceUnitPath();

// The unit as the program registers it, running `executable` without switches.
QByteArray ServiceUnitText(const QString& executable);

// The unit text with every ExecStart= line replaced by one that runs
// `executable`; the rest (an administrator's additions) stays as it is.
QByteArray WithExecStart(const QByteArray& unitText, const QString& executable);

// systemd refuses to run a program whose path holds a backslash, a quote or
// a control character, however it is quoted.
bool IsServiceExecutablePath(const QString& executable);

// True when systemctl says the unit is enabled. No systemctl, no unit, or a
// failing systemctl: false.
bool IsServiceAutostart();

// Writes the unit for this executable and has systemd reload its units.
// False when the unit file cannot be written (no rights).
bool CreateProgramService();

// Registers the unit when systemd knows none, points the program's own unit
// at this executable, and enables it (automatic) or disables it. Without rights to the unit folder, or when
// the unit cannot be read or written, the service stays as it was. Failures
// are not reported.
void SetServiceStartType(bool automatic);

// What the switches "INSTALL" and "UNINSTALL" did, in Russian.
struct TServiceRegistration {
    bool ok = false;
    QString text;
};

// Writes the unit afresh, reloads and enables it.
TServiceRegistration InstallProgramService();
// Disables the unit, removes its file and reloads.
TServiceRegistration UninstallProgramService();
