/*
 * Converts records to and from text lines and keeps them in the infobase folder. The same format
 * serves the store file and the exchange archives.
 */
#include "SimStore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

TSimRecords ParseRecords(const QByteArray& text)
{
    TSimRecords records;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype eq = line.indexOf(u'=');
        // Lines without "=" or with nothing before it are skipped. The first "=" divides, and a
        // repeated key keeps its last value.
        if (eq > 0)
            records.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return records;
}

QByteArray FormatRecords(const TSimRecords& records)
{
    QByteArray text;
    // QMap iterates in key order, so equal sets give equal bytes.
    for (auto it = records.begin(); it != records.end(); ++it)
        text += it.key().toUtf8() + '=' + it.value().toUtf8() + "\r\n";
    return text;
}

TSimRecords LoadStore(const QString& folder)
{
    QFile file(QDir(folder).filePath(SimStoreFileName));
    // A missing or unreadable file counts as an empty store.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ParseRecords(file.readAll());
}

bool SaveStore(const QString& folder, const TSimRecords& records)
{
    QSaveFile file(QDir(folder).filePath(SimStoreFileName));
    return file.open(QIODevice::WriteOnly) && file.write(FormatRecords(records)) >= 0 && file.commit();
}
