#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

class TSettingsDatabase;

// One row of file_shot or file_shot2: a file below the injection folder
// ("docs\a.txt", Windows separators), its date-time and size.
struct TFileShot {
    QString file;
    QDateTime modified;
    qint64 size = 0;
};

// The two snapshot tables of an exchange: file_shot (what the peer reports
// as received) and file_shot2 (what this side has received from the peer).
enum class TSnapshotTable { PeerHas, ReceivedHere };

// Moments compare to the second: the list that travels between peers carries
// no more, and zip entries carry even less.
bool SameMoment(const QDateTime& a, const QDateTime& b);

// The rows of one exchange in one table, looked up by file name without
// regard to letter case (Cyrillic included, which SQLite's lower() does not
// fold), and the changes to them, written together by Save().
class TFileSnapshots {
public:
    TFileSnapshots(TSettingsDatabase& db, TSnapshotTable table, int exchangeId);

    // A row of the file (letter case ignored) exists; with modified and size
    // also when one has exactly that date-time and size.
    bool Has(const QString& file) const;
    bool Has(const QString& file, const QDateTime& modified, qint64 size) const;

    // Notes the file: it updates the row when exactly one row names it,
    // otherwise it adds one. Nothing is written before Save().
    void Record(const TFileShot& shot);
    bool HasChanges() const { return !pending_.isEmpty(); }
    // Writes the noted changes in one transaction. Throws TStorageError.
    void Save();

    // The rows as loaded, in the order the table gives them.
    const QList<TFileShot>& Rows() const { return rows_; }

private:
    struct TPending {
        int id = -1; // -1: a new row
        TFileShot shot;
    };

    TSettingsDatabase& db_;
    QString table_;
    int exchangeId_;
    QList<TFileShot> rows_;
    QHash<QString, QList<int>> idsByKey_;      // folded name -> ids
    QHash<QString, QList<qsizetype>> rowsByKey_; // folded name -> indexes in rows_
    QHash<QString, TPending> pending_;         // folded name -> change
    QList<QString> pendingOrder_;
};
