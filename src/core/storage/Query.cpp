#include "core/storage/Query.h"

#include "core/storage/SettingsDatabase.h"
#include "core/storage/StorageError.h"

#include <QHash>
#include <QSqlError>

namespace {

// Open transactions per connection of this thread, for nesting.
thread_local QHash<QString, int> t_transactionDepth;

QString ErrorText(const QSqlError& error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

void RunPlain(TSettingsDatabase& db, const QString& sql)
{
    TQuery q(db);
    q.Exec(sql);
}

} // namespace

TQuery::TQuery(TSettingsDatabase& db) : query_(db.Connection())
{
    // Set before any statement is prepared. Exec passes over the rows once and keeps its own copy,
    // so the driver need not cache them for moving back.
    query_.setForwardOnly(true);
}

TQuery::~TQuery() = default;

void TQuery::Prepare(const QString& sql)
{
    sql_ = sql;
    if (!query_.prepare(sql))
        Fail(QStringLiteral("Ошибка в запросе к базе настроек"));
}

void TQuery::Bind(const QString& name, const QVariant& value)
{
    query_.bindValue(name.startsWith(QLatin1Char(':')) ? name : QLatin1Char(':') + name, value);
}

void TQuery::Exec()
{
    // Clears the previous rows, position and count, so a prepared statement can be run again with
    // new values. The statement and its bindings survive this.
    Finish();
    if (!query_.exec())
        Fail(QStringLiteral("Ошибка выполнения запроса к базе настроек"));
    rowsAffected_ = query_.numRowsAffected();
    if (query_.isSelect()) {
        record_ = query_.record();
        while (query_.next()) {
            QVariantList row;
            row.reserve(record_.count());
            for (int i = 0; i < record_.count(); ++i)
                row << query_.value(i);
            rows_ << row;
        }
        // next() returns false both at the end of the rows and on an error, so only lastError
        // tells a complete result from a broken one.
        if (query_.lastError().isValid())
            Fail(QStringLiteral("Ошибка чтения из базы настроек"));
    }
    // Ends the driver's read. Next and Value go on working, since they use only rows_ and record_.
    query_.finish();
}

void TQuery::Exec(const QString& sql)
{
    Prepare(sql);
    Exec();
}

bool TQuery::Next()
{
    // Stops one past the last row: with two rows the position goes -1, 0, 1, 2 and stays at 2,
    // where Row throws.
    if (position_ < rows_.size())
        ++position_;
    return position_ < rows_.size();
}

const QVariantList& TQuery::Row() const
{
    if (position_ < 0 || position_ >= rows_.size())
        Fail(QStringLiteral("Нет текущей строки результата запроса к базе настроек"));
    return rows_.at(position_);
}

QVariant TQuery::Value(int index) const
{
    const QVariantList& row = Row();
    if (index < 0 || index >= row.size())
        Fail(QStringLiteral("В результате запроса нет поля номер %1").arg(index));
    return row.at(index);
}

QVariant TQuery::Value(const QString& column) const
{
    const int index = record_.indexOf(column);
    if (index < 0)
        Fail(QStringLiteral("В результате запроса нет поля «%1»").arg(column));
    // The index from record_ fits, because Exec stores exactly record_.count() values in each row.
    return Row().at(index);
}

bool TQuery::HasColumn(const QString& column) const
{
    return record_.indexOf(column) >= 0;
}

QSqlRecord TQuery::Record() const
{
    return record_;
}

int TQuery::RowsAffected() const
{
    return rowsAffected_;
}

void TQuery::Finish()
{
    query_.finish();
    record_ = QSqlRecord();
    rows_.clear();
    position_ = -1;
    rowsAffected_ = 0;
}

void TQuery::Fail(const QString& what) const
{
    QString message = what;
    const QString driver = ErrorText(query_.lastError());
    if (!driver.isEmpty())
        message += QStringLiteral(": ") + driver;
    if (!sql_.isEmpty())
        message += QStringLiteral(". Запрос: ") + sql_;
    const int code = query_.lastError().nativeErrorCode().toInt() & 0xff;
    throw TStorageError(message, code == 5 || code == 6); // SQLITE_BUSY, SQLITE_LOCKED
}

TTransaction::TTransaction(TSettingsDatabase& db)
    : db_(db), connection_(db.Connection().connectionName())
{
    level_ = t_transactionDepth.value(connection_);
    RunPlain(db_, level_ == 0 ? QStringLiteral("BEGIN IMMEDIATE")
                              : QStringLiteral("SAVEPOINT `level%1`").arg(level_));
    // Raised only after the statement succeeded. If it throws, the destructor does not run and the
    // depth must still be right.
    t_transactionDepth[connection_] = level_ + 1;
    open_ = true;
}

TTransaction::~TTransaction()
{
    if (!open_)
        return;
    // Restored before the rollback, so the count is right even if that throws.
    t_transactionDepth[connection_] = level_;
    try {
        if (level_ == 0) {
            RunPlain(db_, QStringLiteral("ROLLBACK"));
        } else {
            RunPlain(db_, QStringLiteral("ROLLBACK TO `level%1`").arg(level_));
            // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; RELEASE
            // removes it.
            RunPlain(db_, QStringLiteral("RELEASE `level%1`").arg(level_));
        }
    } catch (const TStorageError&) {
        // The connection itself is gone; its transaction went with it.
    }
}

void TTransaction::Commit()
{
    RunPlain(db_, level_ == 0 ? QStringLiteral("COMMIT")
                              : QStringLiteral("RELEASE `level%1`").arg(level_));
    // Reached only on success; after a failed COMMIT the destructor still rolls back. An inner
    // RELEASE becomes permanent only with the outermost COMMIT.
    open_ = false;
    t_transactionDepth[connection_] = level_;
}

QString TextOf(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

int IntOf(const QVariant& value)
{
    if (value.isNull())
        return 0;
    bool ok = false;
    const int n = value.toInt(&ok);
    if (ok)
        return n;
    // Real values (an integer column written as 3.0) and texts like " 7 ".
    const double d = value.toString().trimmed().toDouble(&ok);
    // The cast drops the fraction, so the text "3.7" gives 3; text that is no number gives 0.
    return ok ? static_cast<int>(d) : 0;
}

bool BoolOf(const QVariant& value)
{
    if (value.isNull())
        return false;
    // Text is true only for these three spellings, so "2" is false although the number 2 is true.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("-1");
    }
    return value.toLongLong() != 0;
}

QString InsertStatement(const QString& table, const QStringList& columns)
{
    QStringList names, params;
    for (const QString& c : columns) {
        names << QLatin1Char('`') + c + QLatin1Char('`');
        params << QLatin1Char(':') + c;
    }
    return QStringLiteral("INSERT INTO `%1` (%2) VALUES (%3);")
        .arg(table, names.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")));
}

QString UpdateStatement(const QString& table, const QStringList& columns, const QString& idColumn, int id)
{
    QStringList sets;
    for (const QString& c : columns)
        sets << QStringLiteral("`%1`=:%1").arg(c);
    // The id is written into the text, so Bind is needed only for the columns.
    return QStringLiteral("UPDATE `%1` SET %2 WHERE `%3`=%4")
        .arg(table, sets.join(QStringLiteral(", ")), idColumn, QString::number(id));
}

void ExecRowUpdate(TQuery& update, const QString& table, int id)
{
    update.Exec();
    if (update.RowsAffected() == 0)
        throw TStorageError(QStringLiteral("В таблице «%1» базы настроек нет записи с кодом %2, возможно она удалена")
                                .arg(table)
                                .arg(id));
}

int ExecInsert(TSettingsDatabase& db, TQuery& insert, const QString& table)
{
    // Inside a caller's transaction this is a savepoint, so the new row lasts only if the caller
    // commits too.
    TTransaction transaction(db);
    insert.Exec();
    TQuery max(db);
    max.Exec(QStringLiteral("SELECT MAX(`id`) FROM `%1`;").arg(table));
    const int id = max.Next() ? IntOf(max.Value(0)) : 0;
    max.Finish();
    transaction.Commit();
    return id;
}
