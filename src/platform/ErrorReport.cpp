/*
 * Sends the text and its newline in one write, then flushes.
 */
#include "platform/ErrorReport.h"

#include <cstdio>

void ReportToStandardError(const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    fwrite(line.constData(), 1, size_t(line.size()), stderr);
    fflush(stderr);
}
