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

// The unit as the program registers it and the package installs it, running
// `executable` as the service; with ownUser as the system user "quorvandel"
// with the two capabilities freeing an infobase needs, else as root.
QByteArray ServiceUnitText(const QString& executable, bool ownUser);
// The system user "quorvandel" exists (the package creates it).
bool HasServiceUser();

// The program an ExecStart= line of the unit text runs (the last one of its
// [Service] section, systemd's prefixes and quotes taken off); empty when
// there is none.
QString ServiceUnitProgram(const QByteArray& unitText);

// systemd refuses to run a program whose path holds a backslash, a quote or
// a control character, however it is quoted.
bool IsServiceExecutablePath(const QString& executable);

// True when systemctl says the unit is enabled. No systemctl, no unit, or a
// failing systemctl: false.
bool IsServiceAutostart();

// Writes the unit for this executable and has systemd reload its units.
// False when the unit file cannot be written (no rights).
bool CreateProgramService();

// Whose the service is, as its unit file says.
enum class TServiceUnitOwner {
    Missing,        // systemd knows no such unit
    ThisProgram,    // its ExecStart runs this very executable
    AnotherProgram, // it runs another copy of the program, or something else
    Unreadable,     // the file is there but cannot be read
};

// Looks at the unit in the unit folder, else at the one systemd loads from
// elsewhere (a package's); `program` gets the program the unit runs.
TServiceUnitOwner ServiceUnitOwner(QString* program = nullptr);

// The service as a settings write leaves it when autostart "as a service" is
// chosen: a missing unit is registered for this executable, and the unit of
// this executable is enabled. A unit that runs another copy is never
// re-pointed nor enabled (that is said on standard error). Without rights to
// the unit folder nothing changes.
void EnableProgramService();

// The service as a settings write leaves it when another choice is made: the
// unit of this executable is disabled, but neither written nor removed; the
// unit of another copy is left alone.
void DisableProgramService();

// What the switches "INSTALL" and "UNINSTALL" did, in Russian.
struct TServiceRegistration {
    bool ok = false;
    QString text;
};

// Writes the unit afresh, reloads and enables it. On a packaged system (a
// unit systemd loads from the package's folder and none in the unit folder)
// the packaged unit is enabled when it runs this program, and no unit is
// written.
TServiceRegistration InstallProgramService();
// Disables the unit, removes its file and reloads; a packaged unit is only
// disabled.
TServiceRegistration UninstallProgramService();
