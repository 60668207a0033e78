#pragma once

#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

class TSettingsDatabase;

// One statement at a time on the calling thread's connection. Every failure
// throws TStorageError with a Russian text, the statement and the driver's words;
// bound values are never put into the text, since they may be passwords.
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
    bool IsNull(const QString& column) const;
    // Column names of the current result.
    QSqlRecord Record() const;
    int RowsAffected() const;
    // Ends the current result so that the statement holds no read lock.
    void Finish();

private:
    [[noreturn]] void Fail(const QString& what) const;

    QSqlQuery query_;
    QString sql_;
};

// A transaction on the calling thread's connection: BEGIN IMMEDIATE when made,
// ROLLBACK when left without Commit(), so nothing is left half-written.
class TTransaction {
public:
    explicit TTransaction(TSettingsDatabase& db);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    void Commit();

private:
    TSettingsDatabase& db_;
    bool open_ = false;
};

// The NULL-tolerant readers: NULL reads as "", 0 or false.
QString TextOf(const QVariant& value);
int IntOf(const QVariant& value);
bool BoolOf(const QVariant& value);
