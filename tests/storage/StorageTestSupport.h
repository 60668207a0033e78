#pragma once

#include "TestSupport.h"
#include "core/storage/SettingsDatabase.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

// A sandbox with a settings database file in it.
class StorageTest : public testsupport::SandboxTest {
protected:
    QString DbPath() const { return Path(QStringLiteral("bases.db")); }
    // A fresh file made by Open and Upgrade, as at the first start.
    TSettingsDatabase& FreshDatabase();

    std::unique_ptr<TSettingsDatabase> db_;
};

// Every row of a table in id order, each as its values in column order.
QList<QVariantList> TableRows(TSettingsDatabase& db, const QString& table);
// Column names of a table, in lower case.
QStringList TableColumns(TSettingsDatabase& db, const QString& table);
// The first field of the first row of a statement.
QVariant Scalar(TSettingsDatabase& db, const QString& sql);

// A file of the oldest installed shape (the four base tables, none of the
// columns or tables added later), on a connection of its own, with two
// exchanges, two schedule entries, a group action and one item.
void BuildOldestDatabase(const QString& path);
