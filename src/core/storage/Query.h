#pragma once

#include "core/storage/Moment.h"
#include "core/storage/RecordColumn.h"

#include <QList>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <type_traits>
#include <variant>

class TSettingsDatabase;

// One statement at a time on the calling thread's connection. Every failure
// throws TStorageError with a Russian text, the statement and the driver's words;
// bound values are never put into the text, since they may be passwords.
// A result is read whole when the statement runs (the tables are small), so
// no read stays open while the caller writes: a write after a read that is
// still open fails at once when another thread has written meanwhile.
class TQuery {
public:
    explicit TQuery(TSettingsDatabase& db);
    ~TQuery();
    TQuery(const TQuery&) = delete;
    TQuery& operator=(const TQuery&) = delete;

    void Prepare(const QString& sql);
    // name with or without the leading ":".
    void Bind(const QString& name, const QVariant& value);
    // Runs the prepared statement.
    void Exec();
    // Prepares and runs a statement without parameters.
    void Exec(const QString& sql);

    bool Next();
    QVariant Value(int index) const;
    // Column by name, letter case ignored; an unknown column throws.
    QVariant Value(const QString& column) const;
    // True when the result has the column (letter case ignored).
    bool HasColumn(const QString& column) const;
    QSqlRecord Record() const;
    int RowsAffected() const;
    // Drops the current result.
    void Finish();

private:
    [[noreturn]] void Fail(const QString& what) const;
    const QVariantList& Row() const;

    QSqlQuery query_;
    QString sql_;
    QSqlRecord record_;
    QList<QVariantList> rows_;
    qsizetype position_ = -1;
    int rowsAffected_ = 0;
};

// A transaction on the calling thread's connection, taken for writing at once
// (BEGIN IMMEDIATE; a savepoint inside another one). Left without Commit() it
// rolls back, so nothing is left half-written.
class TTransaction {
public:
    explicit TTransaction(TSettingsDatabase& db);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    void Commit();

private:
    TSettingsDatabase& db_;
    QString connection_;
    int level_ = 0;
    bool open_ = false;
};

// The NULL-tolerant readers: NULL reads as "", 0 or false.
QString TextOf(const QVariant& value);
int IntOf(const QVariant& value);
bool BoolOf(const QVariant& value);

// Fills the fields from the current row; a column the row lacks reads as NULL.
template <class R>
void ReadRecord(const TQuery& q, R& record, const QList<TRecordColumn<R>>& columns)
{
    for (const auto& c : columns) {
        const QVariant v = q.HasColumn(c.name) ? q.Value(c.name) : QVariant();
        std::visit([&](auto field) {
            using T = std::remove_reference_t<decltype(record.*field)>;
            if constexpr (std::is_same_v<T, QString>) record.*field = TextOf(v);
            else if constexpr (std::is_same_v<T, bool>) record.*field = BoolOf(v);
            else if constexpr (std::is_same_v<T, int>) record.*field = IntOf(v);
            else record.*field = TMoment::FromVariant(v);
        }, c.field);
    }
}

// Binds every column as the parameter of its own name.
template <class R>
void BindRecord(TQuery& q, const R& record, const QList<TRecordColumn<R>>& columns)
{
    for (const auto& c : columns) {
        std::visit([&](auto field) {
            using T = std::remove_cvref_t<decltype(record.*field)>;
            if constexpr (std::is_same_v<T, TMoment>) q.Bind(c.name, (record.*field).ToVariant());
            else q.Bind(c.name, QVariant::fromValue(record.*field));
        }, c.field);
    }
}

template <class R>
QStringList ColumnNames(const QList<TRecordColumn<R>>& columns)
{
    QStringList names;
    for (const auto& c : columns)
        names << c.name;
    return names;
}

// "INSERT INTO `table` (`a`, `b`) VALUES (:a, :b);"
QString InsertStatement(const QString& table, const QStringList& columns);
// "UPDATE `table` SET `a`=:a, `b`=:b WHERE `idColumn`=" + id
QString UpdateStatement(const QString& table, const QStringList& columns, const QString& idColumn, int id);
// Runs a prepared update of the row whose id is given; a row that no longer
// exists throws, so that edits to a deleted record are not lost in silence.
void ExecRowUpdate(TQuery& update, const QString& table, int id);
// Runs a prepared insert and reads the new row's id as the largest id of the
// table, both in one transaction so that no other insert comes between.
int ExecInsert(TSettingsDatabase& db, TQuery& insert, const QString& table);
