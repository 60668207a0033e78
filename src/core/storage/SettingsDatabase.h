#pragma once

#include <QSqlDatabase>
#include <QString>

// The settings database file (bases.db): exchanges, schedule entries, group
// actions, archive tasks. Every thread that uses it gets a connection of its
// own, opened on first use and closed when that thread ends, because one
// SQLite connection must not be used by several threads at once.
class TSettingsDatabase {
public:
    explicit TSettingsDatabase(const QString& path);
    // For looking only ("--status", "--check"): every connection is read-only
    // and nothing is created beside the file, not even the journal files of
    // a file no instance has open.
    enum class TAccess { ReadWrite, ReadOnly };
    TSettingsDatabase(const QString& path, TAccess access);
    ~TSettingsDatabase();
    TSettingsDatabase(const TSettingsDatabase&) = delete;
    TSettingsDatabase& operator=(const TSettingsDatabase&) = delete;

    const QString& Path() const { return path_; }

    // Rebuilds the file to drop free pages (VACUUM). Gives "" on success, else
    // the Russian error text; never throws. A missing file is not an error.
    QString Compact();

    // Makes the file ready for use: creates it (mode 0600, folder 0700) with
    // the four base tables when it is missing; refuses a file that is not a
    // settings database, cannot be written or is held by another program.
    // Never recreates or alters a file that exists, except that a 0-byte
    // file is renamed to "bases.db.bad-" + the moment first and a new one made;
    // notice then gets the line that says so. Throws TStorageError.
    void Open(QString* notice = nullptr);

    // Brings the tables to the current shape; see SchemaUpgrade.h. Throws TStorageError.
    void Upgrade();

    // This thread's own connection, opened on first use (WAL journal, busy
    // time-out, foreign keys on). Throws TStorageError when it cannot be opened.
    QSqlDatabase Connection() const;

private:
    QString path_;
    TAccess access_ = TAccess::ReadWrite;
};
