#include "platform/ErrorReport.h"

#include "platform/JournalStream.h"

#include <cstdio>
#include <unistd.h>

void ReportToStandardError(const QString& text)
{
    const QByteArray line = JournalPrefix(STDERR_FILENO, TJournalPriority::Error) + text.toUtf8() + '\n';
    fwrite(line.constData(), 1, size_t(line.size()), stderr);
    fflush(stderr);
}
