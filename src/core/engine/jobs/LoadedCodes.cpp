#include "core/engine/jobs/LoadedCodes.h"

#include <QRegularExpression>

namespace {

QString Field(const QStringList& fields, int index)
{
    return index < fields.size() ? fields[index].trimmed() : QString();
}

bool Listed(const QStringList& codes, const QString& code)
{
    return codes.contains(code, Qt::CaseInsensitive);
}

} // namespace

QStringList CodesNotLoaded(const QString& logText, const QStringList& withArchive)
{
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList begun;
    QStringList failed;
    QStringList succeeded;
    QString current;
    for (const QString& line : logText.split(lineEnd)) {
        const QStringList fields = line.split(u';');
        const QString event = Field(fields, 5);
        if (event == u"DistUplBeg") {
            current = Field(fields, 7);
            begun << current;
        } else if (event == u"DistUplErr" && !current.isEmpty() && !Listed(failed, current)) {
            failed << current;
        } else if (event == u"DistUplSuc" && !current.isEmpty()) {
            succeeded << current;
        }
    }
    const bool logFailed = logText.contains(QLatin1String("DistUplFail")) || !logText.contains(QLatin1String("DistUplSuc"));
    QStringList notLoaded;
    for (const QString& code : withArchive)
        if (Listed(failed, code) || (logFailed && !Listed(begun, code)))
            notLoaded << code;
    if (logFailed && notLoaded.isEmpty()) {
        for (const QString& code : withArchive)
            if (!Listed(succeeded, code))
                notLoaded << code;
    }
    return notLoaded;
}

QString QuotedCodes(const QStringList& codes)
{
    QStringList quoted;
    for (const QString& code : codes)
        quoted << u'"' + code + u'"';
    return quoted.join(QStringLiteral(", "));
}
