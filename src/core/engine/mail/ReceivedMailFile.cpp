#include "core/engine/mail/ReceivedMailFile.h"

#include "core/storage/Query.h"

void RememberReceivedMailFile(TSettingsDatabase& db, int exchangeId, const QString& path)
{
    TQuery update(db);
    update.Prepare(QStringLiteral("UPDATE `Bases` SET `RecMailFile`=:f WHERE `ID`=:id;"));
    update.Bind(QStringLiteral(":f"), path);
    update.Bind(QStringLiteral(":id"), exchangeId);
    update.Exec();
}

QString ReceivedMailFile(TSettingsDatabase& db, int exchangeId)
{
    TQuery select(db);
    select.Prepare(QStringLiteral("SELECT `RecMailFile` FROM `Bases` WHERE `ID`=:id;"));
    select.Bind(QStringLiteral(":id"), exchangeId);
    select.Exec();
    return select.Next() ? select.Value(0).toString() : QString();
}
