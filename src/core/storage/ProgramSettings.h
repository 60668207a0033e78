#pragma once

#include "core/storage/IniFile.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <memory>

struct TSettingValues;

// Bounds of a window as the settings file keeps them. Left..Height are the
// last normal bounds, also while the window is maximised.
struct TWindowPlacement {
    int Left = 0, Top = 0, Width = 500, Height = 540;
    bool Maximized = false;

    friend bool operator==(const TWindowPlacement&, const TWindowPlacement&) = default;
};

// The installation-wide program settings, live for the whole run: the settings
// page edits them, job threads read them at the moment of use, and the file
// "Quorvandel.ini" is read once at start and written once at the end.
// Every getter and setter is thread-safe; setters clamp numbers into the
// ranges of their controls.
class TProgramSettings : public QObject {
    Q_OBJECT
public:
    explicit TProgramSettings(QObject* parent = nullptr);
    ~TProgramSettings() override;

    QString PathTo1C() const;
    bool DetailMes() const;
    bool NoClose1C() const;
    bool MinimizeConf() const;
    bool ShowConfMsg() const;
    bool ConfErrOnlyShow() const;
    bool AutoOff() const;
    bool ShowInTray() const;
    bool SoundAlert() const;
    int SoundTimeout() const;
    QString SoundFilename() const;
    bool SaveLog() const;
    int OldFile() const;
    bool BlockApp() const;
    bool BlockMultiTask() const;
    QByteArray CodePage() const;
    QString DialCommand() const;
    QString SqlStopCommand() const;
    QString SqlStartCommand() const;
    QString CAFile() const;
    // A POP3 letter bigger than this many MiB is left on the server, as is one
    // that would leave less than the reserve free on the work files' disk.
    int MailMaxLetterMB() const;
    int MailDiskReserveMB() const;
    // A network transfer slower than TransferFloorBytes bytes a second over
    // TransferFloorSeconds seconds fails (0 bytes: no floor).
    int TransferFloorBytes() const;
    int TransferFloorSeconds() const;
    // A PathTo1C naming a Windows .exe runs under this Wine command (a name
    // found on the PATH or a full path), in this prefix; an empty prefix is
    // the folder above the .exe's "drive_c", else ~/.wine.
    QString WineCommand() const;
    QString WinePrefix() const;

    void SetPathTo1C(const QString& value);
    void SetDetailMes(bool on);
    void SetNoClose1C(bool on);
    void SetMinimizeConf(bool on);
    void SetShowConfMsg(bool on);
    void SetConfErrOnlyShow(bool on);
    void SetAutoOff(bool on);
    void SetShowInTray(bool on);
    void SetSoundAlert(bool on);
    void SetSoundTimeout(int minutes);          // 1..99999
    void SetSoundFilename(const QString& value);
    void SetSaveLog(bool on);
    void SetOldFile(int days);                  // 1..365
    void SetBlockApp(bool on);
    void SetBlockMultiTask(bool on);
    void SetCodePage(const QByteArray& codePage); // a name iconv does not know means "CP1251"
    void SetDialCommand(const QString& value);
    void SetSqlStopCommand(const QString& value);
    void SetSqlStartCommand(const QString& value);
    void SetCAFile(const QString& value);
    void SetMailMaxLetterMB(int megabytes);     // 1..1048576
    void SetMailDiskReserveMB(int megabytes);   // 0..1048576
    void SetTransferFloorBytes(int bytes);      // 0..1073741824
    void SetTransferFloorSeconds(int seconds);  // 1..86400
    void SetWineCommand(const QString& value);
    void SetWinePrefix(const QString& value);

    // The lock password is held only as a salted hash.
    bool HasBlockPassword() const;
    // Hashes the typed text with the stored salt and compares in constant
    // time. With no password stored only the empty text matches.
    bool CheckBlockPassword(const QString& typed) const;
    // Hashes at once with a new salt; an empty text keeps the stored password.
    void SetBlockPassword(const QString& plain);

    // The keys of section "Main" that are the program's, not a window's, as
    // the file writes them (the lock password in its hash form): what an
    // attached window is shown and hands back changed.
    QMap<QString, QString> ProgramValues() const;
    // Takes the keys given, parsed and clamped as the file's; others stay.
    void SetProgramValues(const QMap<QString, QString>& values);

    // Sections "Main", "HelpForm", "ItemEditForm"; "Main" is at least 500 x 540.
    TWindowPlacement Placement(const QString& section) const;
    // Whether the settings file read held a placement for the section: a
    // first start has none, and its windows are centred on the screen.
    bool HasStoredPlacement(const QString& section) const;
    // A maximised placement keeps the last normal bounds held before.
    void SetPlacement(const QString& section, const TWindowPlacement& placement);

    // Column widths of a list, prefix "RBDLV_", "GDLV_" or "ArcLV_"; a column
    // with no stored width gets its designed one.
    QList<int> ColumnWidths(const QString& prefix, const QList<int>& designed) const;
    void SetColumnWidths(const QString& prefix, const QList<int>& widths);

    // Height of the history pane, at least 110; `current` when none is stored.
    int HistoryHeight(int current) const;
    void SetHistoryHeight(int height);

    // A missing or unreadable file reads as all defaults; never throws. An
    // unreadable one (TIniFile::Load) is renamed to "Quorvandel.ini.bad-"
    // + the moment, and the Russian notice for the history is given back;
    // otherwise the text is empty. Read again (a reload), it keeps the
    // values changed since the last read or write, and the window's keys.
    QString Read(const QString& iniPath);
    // Reads the file afresh and writes only the values changed since it was
    // last read or written (a file that is not there gets every key), so that
    // hand edits made meanwhile stay; the values not changed here take the
    // file's. A key changed both here and in the file keeps the file's value
    // and is named in conflicts. Keeps the sections and keys it does not
    // know, and the window keys as they are in the file unless a window has
    // set them. Nothing changed: the file is not touched. False with the
    // reason in error when any step of the write fails (a full disk): the
    // file on disk is then left as it was.
    bool Write(const QString& iniPath, QString* error = nullptr, QStringList* conflicts = nullptr);

    // The window keys alone (column widths, placements, the history pane's
    // height) of a window attached to another instance, whose settings file
    // is that instance's: they live in a file of the attaching user's own.
    // A missing or unreadable file leaves the defaults; never throws.
    void ReadWindowValues(const QString& path);
    // Writes those keys, once a window has set any, into that file, keeping
    // its other lines. False with the reason in error when any step fails;
    // the file on disk is then left as it was.
    bool WriteWindowValues(const QString& path, QString* error = nullptr) const;

Q_SIGNALS:
    // Emitted when AutoOff changes and after every Read, so the scheduler
    // timer follows at once.
    void AutoOffChanged(bool on);

private:
    void SetFlag(bool TSettingValues::*field, bool on);
    void SetText(QString TSettingValues::*field, const QString& value);

    mutable QReadWriteLock lock_;
    std::unique_ptr<TSettingValues> values_;
    // The values as the file held them at the last read or write: what the
    // user has changed since differs from them.
    std::unique_ptr<TSettingValues> base_;
    bool fileRead_ = false;
    // The file as read at start (for an attached window, its window file):
    // what Write falls back on to keep unknown keys when the file has gone
    // meanwhile, and where HasStoredPlacement looks.
    TIniFile readFile_;
    // Set once a window has stored its placement, column widths or history
    // height; until then Write leaves those keys as the file has them, so a
    // run without windows never writes back values it read long ago.
    bool windowKeysSet_ = false;
};
