/*
 * Keeps the file rows of one exchange in memory and gathers changes to them until Save() writes
 * them together. The constructor loads the rows and indexes them by case-folded name, and Has()
 * answers from that loaded state alone. Record() chooses between update and insert from the same
 * index, so neither a noted nor a saved change shows up in Has() or Rows() of the same object.
 */
#include "core/engine/contents/FileSnapshots.h"

#include "core/storage/Moment.h"
#include "core/storage/Query.h"

namespace {

QString Key(const QString& file)
{
    return file.toCaseFolded();
}

qint64 WholeSeconds(const QDateTime& moment)
{
    // Invalid moments count as 0, so two of them compare as equal.
    return moment.isValid() ? moment.toSecsSinceEpoch() : 0;
}

} // namespace

bool SameMoment(const QDateTime& a, const QDateTime& b)
{
    return WholeSeconds(a) == WholeSeconds(b);
}

TFileSnapshots::TFileSnapshots(TSettingsDatabase& db, TSnapshotTable table, int exchangeId)
    : db_(db),
      table_(table == TSnapshotTable::PeerHas ? QStringLiteral("file_shot") : QStringLiteral("file_shot2")),
      exchangeId_(exchangeId)
{
    TQuery q(db_);
    // A table name cannot be a bound parameter; it is safe to paste in only because table_ is one
    // of two fixed literals.
    q.Prepare(QStringLiteral("SELECT `ID`, `File`, `DT`, `Size` FROM `%1` WHERE `Base_id`=:ID;").arg(table_));
    q.Bind(QStringLiteral("ID"), exchangeId_);
    q.Exec();
    while (q.Next()) {
        TFileShot shot{TextOf(q.Value(1)), TMoment::FromVariant(q.Value(2)).ToDateTime(), q.Value(3).toLongLong()};
        const QString key = Key(shot.file);
        idsByKey_[key] << IntOf(q.Value(0));
        rowsByKey_[key] << rows_.size();
        rows_ << shot;
    }
}

bool TFileSnapshots::Has(const QString& file) const
{
    return rowsByKey_.contains(Key(file));
}

bool TFileSnapshots::Has(const QString& file, const QDateTime& modified, qint64 size) const
{
    // Several rows may share a folded name; one that fits in both size and time is enough.
    for (const qsizetype row : rowsByKey_.value(Key(file))) {
        const TFileShot& shot = rows_[row];
        if (shot.size == size && SameMoment(shot.modified, modified))
            return true;
    }
    return false;
}

void TFileSnapshots::Record(const TFileShot& shot)
{
    const QString key = Key(shot.file);
    auto found = pending_.find(key);
    if (found != pending_.end()) {
        // The same name twice in one archive: the later entry wins, as if
        // the first had been written already.
        found->shot.modified = shot.modified;
        found->shot.size = shot.size;
        return;
    }
    const QList<int> ids = idsByKey_.value(key);
    // With no row or with several, the id is -1 and Save() inserts: for two rows of the same name
    // it is not clear which to update, so both stay as they are.
    pending_.insert(key, TPending{ids.size() == 1 ? ids.first() : -1, shot});
    pendingOrder_ << key;
}

void TFileSnapshots::Save()
{
    if (pending_.isEmpty())
        return;
    TTransaction transaction(db_);
    TQuery update(db_);
    update.Prepare(QStringLiteral("UPDATE `%1` SET `DT`=:DT, `Size`=:S WHERE `ID`=:ID;").arg(table_));
    TQuery insert(db_);
    insert.Prepare(
        QStringLiteral("INSERT INTO `%1` (`Base_id`, `File`, `DT`, `Size`) VALUES (:ID, :F, :DT, :S);").arg(table_));
    for (const QString& key : pendingOrder_) {
        const TPending& change = pending_[key];
        // ":ID" means the row's own id in the update but the exchange's id in the insert, hence
        // the separate binds below.
        TQuery& q = change.id >= 0 ? update : insert;
        q.Bind(QStringLiteral("DT"), TMoment::FromDateTime(change.shot.modified).ToVariant());
        q.Bind(QStringLiteral("S"), change.shot.size);
        if (change.id >= 0) {
            q.Bind(QStringLiteral("ID"), change.id);
        } else {
            q.Bind(QStringLiteral("ID"), exchangeId_);
            q.Bind(QStringLiteral("F"), change.shot.file);
        }
        q.Exec();
    }
    transaction.Commit();
    // Cleared only after the commit, so an exception on the way leaves the changes noted.
    pending_.clear();
    pendingOrder_.clear();
}
