/*
 * Fills a 1 MiB block from a xorshift generator with a fixed seed and writes it over and over, so
 * equal sizes give equal files.
 */
#include "RandomFile.h"

#include <QByteArray>
#include <QFile>

bool WriteRandomFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : chunk) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    // The last write is cut to what remains: 2.5 MiB takes two full blocks and a half.
    for (qint64 written = 0; written < size; written += chunk.size())
        if (file.write(chunk.constData(), qMin<qint64>(chunk.size(), size - written)) < 0)
            return false;
    return file.flush();
}
