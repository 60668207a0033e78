#include "core/storage/SettingsDatabase.h"

#include "core/storage/Query.h"
#include "core/storage/SchemaUpgrade.h"
#include "core/storage/StorageError.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>
#include <QThreadStorage>
#include <QUrl>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Long enough to ride out another thread's short write, short enough that a
// file held by another program is reported instead of hanging the caller.
constexpr int kBusyTimeoutMs = 5000;

constexpr QFileDevice::Permissions kGroupOrOther =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

void ReleaseConnection(const QString& name)
{
    if (!QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The connections opened by one thread; closed when the thread finishes
// (QThreadStorage deletes it then; for the main thread when the application ends).
struct TThreadConnections {
    QStringList names;
    ~TThreadConnections()
    {
        for (const QString& name : std::as_const(names))
            ReleaseConnection(name);
    }
};

QThreadStorage<TThreadConnections*>& ThreadConnections()
{
    static QThreadStorage<TThreadConnections*> storage;
    return storage;
}

QString ConnectionName(const QString& path, bool readOnly = false)
{
    return QStringLiteral("quorvandel-settings%3:%1:%2")
        .arg(QFileInfo(path).absoluteFilePath())
        .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()), 0, 16)
        .arg(readOnly ? QStringLiteral("-ro") : QString());
}

void RememberConnection(const QString& name)
{
    auto& storage = ThreadConnections();
    if (!storage.hasLocalData())
        storage.setLocalData(new TThreadConnections);
    if (!storage.localData()->names.contains(name))
        storage.localData()->names << name;
}

void ForgetConnection(const QString& name)
{
    auto& storage = ThreadConnections();
    if (storage.hasLocalData())
        storage.localData()->names.removeAll(name);
    ReleaseConnection(name);
}

// Plain words for what SQLite reports most often on a settings file.
QString DescribeFailure(const QString& path, const QSqlError& error)
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    QString text;
    switch (code) {
    case 26: // SQLITE_NOTADB
    case 11: // SQLITE_CORRUPT
        text = QStringLiteral("Файл «%1» не является базой настроек или повреждён");
        break;
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        text = QStringLiteral("База настроек «%1» занята другой программой");
        break;
    case 8: // SQLITE_READONLY
        text = QStringLiteral("База настроек «%1» доступна только для чтения");
        break;
    case 14: // SQLITE_CANTOPEN
        text = QStringLiteral("Не удалось открыть базу настроек «%1»");
        break;
    default:
        text = QStringLiteral("Ошибка базы настроек «%1»");
        break;
    }
    text = text.arg(QDir::toNativeSeparators(path));
    const QString driver = error.databaseText().trimmed().isEmpty() ? error.text().trimmed()
                                                                    : error.databaseText().trimmed();
    if (!driver.isEmpty())
        text += QStringLiteral(": ") + driver;
    return text;
}

// Write access as the owner has marked it: a file or folder whose owner took
// away its own write right is read-only even for root, who could write anyway.
bool MarkedWritable(const QFileInfo& info)
{
    if (!info.isWritable())
        return false;
    if (info.ownerId() == ::getuid() && !(info.permissions() & QFileDevice::WriteOwner))
        return false;
    return true;
}

void CheckFolderWritable(const QString& folder)
{
    if (!MarkedWritable(QFileInfo(folder)))
        throw TStorageError(QStringLiteral("Папка базы настроек «%1» недоступна для записи")
                                .arg(QDir::toNativeSeparators(folder)));
}

// The checks SQLite would answer late or not at all (a write-protected file is
// opened read-only without a word; root writes anything).
void CheckExistingFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        throw TStorageError(QStringLiteral("«%1» не является файлом базы настроек")
                                .arg(QDir::toNativeSeparators(path)));
    if (!info.isReadable())
        throw TStorageError(QStringLiteral("Нет доступа к базе настроек «%1»")
                                .arg(QDir::toNativeSeparators(path)));
    if (!MarkedWritable(info))
        throw TStorageError(QStringLiteral("База настроек «%1» доступна только для чтения")
                                .arg(QDir::toNativeSeparators(path)));
    // The journal files of the database are created beside it.
    CheckFolderWritable(info.absolutePath());
}

// Readers never wait for the writer and the other way round; the mode stays
// in the file, so it is set once, on a file known to be ours.
void UseWriteAheadLog(TSettingsDatabase& db)
{
    QSqlQuery q(db.Connection());
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        throw TStorageError(DescribeFailure(db.Path(), q.lastError()));
}

const QStringList kBaseTables = {QStringLiteral("bases"), QStringLiteral("sync_times"), QStringLiteral("gd"),
                                 QStringLiteral("gd_items")};

QStringList TableNames(TSettingsDatabase& db)
{
    TQuery q(db);
    q.Exec(QStringLiteral("SELECT lower(`name`) FROM `sqlite_master` WHERE `type`='table';"));
    QStringList names;
    while (q.Next())
        names << q.Value(0).toString();
    return names;
}

// False for an empty database; throws for a database of another program.
bool HasBaseTables(TSettingsDatabase& db)
{
    const QStringList tables = TableNames(db);
    if (tables.isEmpty())
        return false;
    for (const QString& required : kBaseTables) {
        if (!tables.contains(required))
            throw TStorageError(QStringLiteral("В базе настроек «%1» нет таблицы «%2»")
                                    .arg(QDir::toNativeSeparators(db.Path()), required));
    }
    return true;
}

} // namespace

TSettingsDatabase::TSettingsDatabase(const QString& path) : path_(path) {}

TSettingsDatabase::TSettingsDatabase(const QString& path, TAccess access) : path_(path), access_(access) {}

TSettingsDatabase::~TSettingsDatabase()
{
    ForgetConnection(ConnectionName(path_, access_ == TAccess::ReadOnly));
}

QSqlDatabase TSettingsDatabase::Connection() const
{
    const QString name = ConnectionName(path_, access_ == TAccess::ReadOnly);
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            return db;
    }
    // A folder this user may not enter hides the file as well as a missing
    // one would; the user must hear which of the two it is.
    if (struct stat info {}; ::stat(QFile::encodeName(path_).constData(), &info) != 0) {
        if (errno == EACCES)
            throw TStorageError(QStringLiteral("Нет доступа к базе настроек «%1»: у этого пользователя нет прав "
                                               "на её папку")
                                    .arg(QDir::toNativeSeparators(path_)));
        throw TStorageError(QStringLiteral("Файл базы настроек «%1» не найден")
                                .arg(QDir::toNativeSeparators(path_)));
    }

    RememberConnection(name);
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (!db.isValid()) {
        ForgetConnection(name);
        throw TStorageError(QStringLiteral("Нет драйвера SQLite для базы настроек (пакет libqt6sql6-sqlite)"));
    }
    // mode=rw: a file that vanished must not come back empty. Read-only, a
    // file with its write-ahead log is read through it, one without (no
    // instance works it) as it stands, for SQLite would leave a log behind.
    QString mode = QStringLiteral("?mode=rw");
    if (access_ == TAccess::ReadOnly)
        mode = QFileInfo::exists(path_ + QStringLiteral("-wal")) ? QStringLiteral("?mode=ro")
                                                                 : QStringLiteral("?immutable=1");
    db.setDatabaseName(QUrl::fromLocalFile(QFileInfo(path_).absoluteFilePath()).toString(QUrl::FullyEncoded) + mode);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1%2")
                             .arg(kBusyTimeoutMs)
                             .arg(access_ == TAccess::ReadOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
    if (!db.open()) {
        const QString message = DescribeFailure(path_, db.lastError());
        // No handle of ours may stay, or Qt warns that the connection is still in use.
        db = QSqlDatabase();
        ForgetConnection(name);
        throw TStorageError(message);
    }
    // The first statements that read the file: one that is not a database or
    // is held by another program fails here, before anything is written.
    for (const QString& sql : {QStringLiteral("PRAGMA foreign_keys=ON"),
                               QStringLiteral("SELECT COUNT(*) FROM `sqlite_master`")}) {
        QSqlQuery q(db);
        if (!q.exec(sql)) {
            const QString message = DescribeFailure(path_, q.lastError());
            q = QSqlQuery();
            db = QSqlDatabase();
            ForgetConnection(name);
            throw TStorageError(message);
        }
    }
    return db;
}

QString TSettingsDatabase::Compact()
{
    if (!QFileInfo::exists(path_))
        return {};
    try {
        CheckExistingFile(path_);
        if (!HasBaseTables(*this))
            return {};
        TQuery q(*this);
        q.Exec(QStringLiteral("VACUUM"));
        q.Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        return {};
    } catch (const TStorageError& e) {
        return QStringLiteral("Не удалось сжать базу настроек. ") + e.Message();
    }
}

void TSettingsDatabase::Open(QString* notice)
{
    QFileInfo info(path_);
    // What a full disk or a broken copy leaves: kept for the administrator,
    // never silently taken for an empty database.
    if (info.isFile() && info.size() == 0) {
        const QString kept = path_ + QStringLiteral(".bad-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // A connection of this thread would stay on the file set aside.
        ForgetConnection(ConnectionName(path_));
        if (!QFile::rename(path_, kept))
            throw TStorageError(QStringLiteral("Файл базы настроек «%1» пуст (0 байт), и его не удалось сохранить "
                                               "как «%2»").arg(QDir::toNativeSeparators(path_), QDir::toNativeSeparators(kept)));
        if (notice)
            *notice = QStringLiteral("Ошибка! Файл базы настроек «%1» был пуст (0 байт): он сохранён как «%2», "
                                     "создана новая пустая база настроек.")
                          .arg(QDir::toNativeSeparators(path_), QDir::toNativeSeparators(kept));
        info = QFileInfo(path_);
    }
    if (!info.exists()) {
        const QString folder = info.absolutePath();
        if (!QFileInfo::exists(folder)) {
            if (!QDir().mkpath(folder))
                throw TStorageError(QStringLiteral("Не удалось создать папку базы настроек «%1»")
                                        .arg(QDir::toNativeSeparators(folder)));
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        CheckFolderWritable(folder);
        // Built under a temporary name and renamed into place, so that a
        // failure never leaves a half-made file under the real name.
        QTemporaryFile temporary(folder + QStringLiteral("/.bases.db.XXXXXX"));
        if (!temporary.open())
            throw TStorageError(QStringLiteral("Не удалось создать файл базы настроек в папке «%1»: %2")
                                    .arg(QDir::toNativeSeparators(folder), temporary.errorString()));
        temporary.close();
        {
            TSettingsDatabase fresh(temporary.fileName());
            UseWriteAheadLog(fresh);
            CreateBaseTables(fresh);
        }
        if (!temporary.rename(path_))
            throw TStorageError(QStringLiteral("Не удалось создать файл базы настроек «%1»: %2")
                                    .arg(QDir::toNativeSeparators(path_), temporary.errorString()));
        temporary.setAutoRemove(false);
        Connection();
        return;
    }

    CheckExistingFile(path_);
    Connection();
    const bool hasTables = HasBaseTables(*this);
    // The file holds passwords in the clear: only its owner may read it.
    if (info.ownerId() == ::getuid() && (info.permissions() & kGroupOrOther))
        QFile::setPermissions(path_, info.permissions() & ~kGroupOrOther);
    UseWriteAheadLog(*this);
    // A database without a single table holds nothing to keep.
    if (!hasTables)
        CreateBaseTables(*this);
}

void TSettingsDatabase::Upgrade()
{
    UpgradeSettingsDatabase(*this);
}
