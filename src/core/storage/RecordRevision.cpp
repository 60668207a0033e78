/*
 * Lets a save go on only if the record still has the revision it was loaded with, and then raises
 * that revision by one.
 */
#include "core/storage/RecordRevision.h"

#include "core/storage/Query.h"
#include "core/storage/StorageError.h"

// The check and the update are two statements, so the caller's transaction must already be open:
// it holds the write lock that keeps other writers out between them.
void ClaimRecordRevision(TSettingsDatabase& db, const QString& table, int id, int loadedRevision,
                         const QString& name)
{
    TQuery read(db);
    read.Prepare(QStringLiteral("SELECT `Revision` FROM `%1` WHERE `id`=:id;").arg(table));
    read.Bind(QStringLiteral("id"), id);
    read.Exec();
    if (!read.Next())
        throw TStorageError(QStringLiteral("Запись «%1» удалена в другом окне после того, как вы её открыли: "
                                           "сохранять некуда. Закройте окно; чтобы сохранить эти значения, "
                                           "создайте запись заново.")
                                .arg(name));
    // If two windows load revision 4, the first save stores 5 and the second finds 5 instead of 4
    // and is refused.
    if (IntOf(read.Value(0)) != loadedRevision)
        throw TStorageError(QStringLiteral("Запись «%1» изменена в другом окне после того, как вы её открыли. "
                                           "Закройте окно и откройте запись заново.")
                                .arg(name));
    read.Finish();
    TQuery count(db);
    count.Prepare(QStringLiteral("UPDATE `%1` SET `Revision`=:next WHERE `id`=:id;").arg(table));
    count.Bind(QStringLiteral("next"), loadedRevision + 1);
    count.Bind(QStringLiteral("id"), id);
    count.Exec();
}
