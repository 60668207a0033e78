/*
 * Runs one SQL statement directly through SQLite on the connection that Qt has opened. The
 * constructor prepares it, Next steps through the rows, and the readers take cells of the current
 * row, so they need a Next that gave true. Common cell types are converted directly; the others go
 * through Value and the converters shared with TQuery.
 */
#include "core/schedule/SqliteStatement.h"

#include "core/storage/Query.h"
#include "core/storage/SettingsDatabase.h"
#include "core/storage/StorageError.h"

#include <QSqlDriver>
#include <cmath>
#include <limits>
#include <sqlite3.h>

namespace {

// The handle stays owned by Qt's driver and is never closed here. The type name is checked first
// because the cast reads the variant's raw data.
sqlite3* NativeConnection(TSettingsDatabase& db)
{
    const QVariant handle = db.Connection().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

} // namespace

TSqliteStatement::TSqliteStatement(TSettingsDatabase& db, const QString& sql)
    : connection_(NativeConnection(db)), sql_(sql)
{
    if (!connection_)
        Fail(QStringLiteral("Нет соединения с базой настроек"));
    const QByteArray text = sql.toUtf8();
    // If this fails, the destructor does not run, but SQLite leaves statement_ null then, so there
    // is nothing to finalize.
    if (sqlite3_prepare_v2(connection_, text.constData(), int(text.size()), &statement_, nullptr) != SQLITE_OK)
        Fail(QStringLiteral("Ошибка в запросе к базе настроек"));
}

TSqliteStatement::~TSqliteStatement()
{
    sqlite3_finalize(statement_);
}

bool TSqliteStatement::Next()
{
    switch (sqlite3_step(statement_)) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        Fail(QStringLiteral("Ошибка чтения из базы настроек"));
    }
}

int TSqliteStatement::Int(int column) const
{
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_NULL:
        return 0;
    case SQLITE_INTEGER: {
        const sqlite3_int64 n = sqlite3_column_int64(statement_, column);
        // A value such as 3000000000 does not fit an int and is left to IntOf instead of being cut
        // off by the cast.
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return int(n);
        return IntOf(Value(column));
    }
    default:
        return IntOf(Value(column));
    }
}

bool TSqliteStatement::Bool(int column) const
{
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_NULL:
        return false;
    case SQLITE_INTEGER:
        return sqlite3_column_int64(statement_, column) != 0;
    default:
        return BoolOf(Value(column));
    }
}

TMoment TSqliteStatement::Moment(int column) const
{
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_NULL:
        return TMoment();
    case SQLITE_FLOAT:
    case SQLITE_INTEGER: {
        const double days = sqlite3_column_double(statement_, column);
        return TMoment(std::isfinite(days) ? days : 0.0);
    }
    default:
        return TMoment::FromVariant(Value(column));
    }
}

QString TSqliteStatement::Text(int column) const
{
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL)
        return QString();
    // The text is fetched before its byte count, since this call may convert the cell and so
    // change its length.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement_, column));
}

QVariant TSqliteStatement::Value(int column) const
{
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement_, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement_, column));
    default:
        return QVariant(Text(column));
    }
}

void TSqliteStatement::Fail(const QString& what) const
{
    QString message = what;
    // sqlite3_errmsg describes the latest call on the connection, so Fail must follow the failed
    // call directly. Without a connection only the text and the statement are given.
    if (connection_)
        message += QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(connection_));
    message += QStringLiteral(". Запрос: ") + sql_;
    throw TStorageError(message);
}
