/*
 * Creates a simulated infobase folder from command-line options and later changes settings in it.
 * RunInitCommand first reads and checks its options without touching the disk, then writes the
 * settings file, and after that the infobase files. RunSetCommand only edits a settings file that
 * already exists. Both pass assignments through ApplySetting, finish with FinishSettings, and
 * return 0 on success or the 2 that Fail gives.
 */
#include "SimCommands.h"
#include "SimExchange.h"
#include "SimSettings.h"
#include "SimStore.h"
#include "SimUsers.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QTextStream>

namespace {

// Returns the exit code so that a caller can report and leave in one statement.
int Fail(const QString& reason)
{
    QTextStream(stderr) << QStringLiteral("onec-sim: ") << reason << '\n';
    return 2;
}

bool WriteWholeFile(const QString& path, const QByteArray& data)
{
    // The result is not tested here: if the folder cannot be made, the open below fails. QSaveFile
    // replaces the target only on commit, so a failed write leaves an earlier file whole.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

// "Section/Key=Value" into the settings; false when it has no "=" or no key.
bool ApplySetting(QSettings& ini, const QString& assignment)
{
    // The first "=" divides, so the value may contain more of them: Simulate/UploadError=a=b
    // stores a=b. Only the key is trimmed; blanks in the value are kept.
    const qsizetype eq = assignment.indexOf(u'=');
    if (eq <= 0)
        return false;
    ini.setValue(assignment.left(eq).trimmed(), assignment.mid(eq + 1));
    return true;
}

// The settings file holds the zip password: only its owner may read it.
bool FinishSettings(QSettings& ini)
{
    // sync writes the file out, so there is something on disk for setPermissions to act on. The
    // status read afterwards tells whether the write worked.
    ini.sync();
    QFile::setPermissions(ini.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    return ini.status() == QSettings::NoError;
}

} // namespace

int RunInitCommand(const QStringList& args)
{
    if (args.isEmpty() || args.first().startsWith(u"--"))
        return Fail(QStringLiteral("init: не указан каталог информационной базы"));
    const QString folder = QDir(args.first()).absolutePath();
    QString code;
    QStringList peers;
    QString readFile;
    QString writeFile;
    QString password;
    QString format = QStringLiteral("dbf");
    QString codePage = QStringLiteral("CP1251");
    QList<TSimUser> users;
    TSimRecords records;
    QStringList settings;
    bool usersConnected = false;
    bool mdEntry = false;
    // --peer, --user, --record and --set add up when repeated; for the other options with a value
    // the last one wins.
    for (const QString& arg : args.mid(1)) {
        const qsizetype eq = arg.indexOf(u'=');
        const QString name = eq < 0 ? arg : arg.left(eq);
        const QString value = eq < 0 ? QString() : arg.mid(eq + 1);
        if (name == u"--code")
            code = value.trimmed();
        else if (name == u"--peer")
            peers << SplitCodes(value);
        else if (name == u"--read")
            readFile = value;
        else if (name == u"--write")
            writeFile = value;
        else if (name == u"--password")
            password = value;
        else if (name == u"--format")
            format = value.toLower();
        else if (name == u"--code-page")
            codePage = value;
        else if (name == u"--user") {
            // The first colon ends the name, so Ivan:a:b means user Ivan with password a:b.
            // Without a colon the password is empty.
            const qsizetype colon = value.indexOf(u':');
            users << TSimUser{colon < 0 ? value : value.left(colon), colon < 0 ? QString() : value.mid(colon + 1)};
        } else if (name == u"--record") {
            // A position of 0 means an empty key and is refused like a missing "=". A repeated key
            // keeps its last value.
            const qsizetype recordEq = value.indexOf(u'=');
            if (recordEq <= 0)
                return Fail(QStringLiteral("init: запись должна иметь вид ключ=значение: %1").arg(value));
            records.insert(value.left(recordEq).trimmed(), value.mid(recordEq + 1).trimmed());
        } else if (name == u"--set")
            settings << value;
        else if (name == u"--users-connected")
            usersConnected = true;
        else if (name == u"--md-entry")
            mdEntry = true;
        else
            return Fail(QStringLiteral("init: неизвестный параметр %1").arg(arg));
    }
    // From here to the format test the options are checked together, before anything is created on
    // disk.
    if (code.isEmpty())
        return Fail(QStringLiteral("init: не указан код узла (--code=)"));
    // One path can belong to one peer only; with exactly one peer, peers.first() below names the
    // right group.
    if ((!readFile.isEmpty() || !writeFile.isEmpty()) && peers.size() != 1)
        return Fail(QStringLiteral("init: --read и --write задаются только при одном узле-корреспонденте"));
    if (!QStringList{"dbf", "sql", "both", "none"}.contains(format))
        return Fail(QStringLiteral("init: формат должен быть dbf, sql, both или none"));
    if (!QDir().mkpath(folder))
        return Fail(QStringLiteral("init: не удалось создать каталог \"%1\"").arg(folder));
    const QDir base(folder);
    // PC and CP are where the default read and write paths of TSimSettings::Load point; SYSLOG
    // holds the users marker.
    for (const char* sub : {"PC", "CP", "SYSLOG"})
        base.mkpath(QString::fromLatin1(sub));

    // QSettings would keep the keys of an earlier init, so the old file must go before the object
    // is created. The data file and the configuration file are not removed.
    QFile::remove(base.filePath(SimSettingsFileName));
    QSettings ini(base.filePath(SimSettingsFileName), QSettings::IniFormat);
    ini.setValue("Infobase/Code", code);
    ini.setValue("Infobase/ZipPassword", password);
    ini.setValue("Infobase/CodePage", codePage);
    // The joined list is read back by TSimSettings::Load, which splits it at the commas.
    ini.setValue("Peers/Codes", peers.join(u','));
    if (!readFile.isEmpty())
        ini.setValue(QStringLiteral("Peer_%1/ReadFile").arg(peers.first()), readFile);
    if (!writeFile.isEmpty())
        ini.setValue(QStringLiteral("Peer_%1/WriteFile").arg(peers.first()), writeFile);
    if (mdEntry)
        ini.setValue("Simulate/MdEntry", true);
    // Applied after the keys above, so --set can override them, for example Infobase/Code.
    for (const QString& assignment : settings)
        if (!ApplySetting(ini, assignment))
            return Fail(QStringLiteral("init: настройка должна иметь вид раздел/ключ=значение: %1").arg(assignment));
    if (!FinishSettings(ini))
        return Fail(QStringLiteral("init: не удалось записать \"%1\"").arg(ini.fileName()));

    // Each step below is joined with "ok &&", so after the first failure no further file is
    // written. "both" matches the two format tests, "none" matches neither.
    bool ok = true;
    if (format == u"dbf" || format == u"both")
        ok = ok && WriteWholeFile(base.filePath("1Cv7.DD"), "DD\r\n");
    if (format == u"sql" || format == u"both")
        ok = ok && WriteWholeFile(base.filePath("1Cv7.DDS"), "DDS\r\n");
    // An existing configuration file is kept, so running init again does not undo one loaded from
    // a peer.
    if (!QFile::exists(base.filePath(InfobaseMdFile)))
        ok = ok && WriteWholeFile(base.filePath(InfobaseMdFile), "MD " + code.toUtf8() + "\r\n");
    if (!users.isEmpty())
        ok = ok && WriteWholeFile(base.filePath(SimUsersFile), BuildUsersFile(users, codePage.toLatin1()));
    if (!records.isEmpty()) {
        // The new records are merged into those already stored: known keys take the new value, the
        // others stay.
        TSimRecords store = LoadStore(folder);
        store.insert(records);
        ok = ok && SaveStore(folder, store);
    }
    // Leaves the infobase looking occupied with no process behind it; the marker stays until
    // something removes it.
    if (usersConnected)
        ok = ok && WriteWholeFile(base.filePath(UsersMarkerFile), "users\r\n");
    if (!ok)
        return Fail(QStringLiteral("init: не удалось записать файлы информационной базы в \"%1\"").arg(folder));
    return 0;
}

int RunSetCommand(const QStringList& args)
{
    if (args.size() < 2)
        return Fail(QStringLiteral("set: нужны каталог информационной базы и хотя бы одна настройка"));
    const QDir base(args.first());
    // QSettings would start a new file without complaint, so a mistyped folder has to be caught
    // here.
    if (!base.exists(SimSettingsFileName))
        return Fail(QStringLiteral("set: в \"%1\" нет %2, сначала выполните init").arg(args.first(), SimSettingsFileName));
    QSettings ini(base.filePath(SimSettingsFileName), QSettings::IniFormat);
    for (const QString& assignment : args.mid(1))
        if (!ApplySetting(ini, assignment))
            return Fail(QStringLiteral("set: настройка должна иметь вид раздел/ключ=значение: %1").arg(assignment));
    if (!FinishSettings(ini))
        return Fail(QStringLiteral("set: не удалось записать \"%1\"").arg(ini.fileName()));
    return 0;
}
