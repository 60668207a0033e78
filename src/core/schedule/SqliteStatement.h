#pragma once

#include "core/storage/Moment.h"

#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;
class TSettingsDatabase;

// A read through SQLite itself, on the calling thread's settings connection,
// for the scheduler's statement over every schedule entry: its rows, ten
// thousand in a large installation, cost several times more when each value
// goes through Qt's driver, and the statement runs every ten seconds.
// Values read as TQuery's NULL-tolerant readers read them; failures throw
// TStorageError with the statement and SQLite's words.
class TSqliteStatement {
public:
    TSqliteStatement(TSettingsDatabase& db, const QString& sql);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    // Steps to the next row; false at the end.
    bool Next();

    int Int(int column) const;
    bool Bool(int column) const;
    TMoment Moment(int column) const;
    QString Text(int column) const;

private:
    // The value as Qt's driver would give it, for the rare odd cell.
    QVariant Value(int column) const;
    [[noreturn]] void Fail(const QString& what) const;

    sqlite3* connection_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    QString sql_;
};
