#include "platform/Notifier.h"

#include "platform/JournalStream.h"

#include <cstdio>
#include <unistd.h>

void TStandardErrorNotifier::ShowBalloon(const QString& text, const QString& title, int,
                                         TBalloonKind kind)
{
    // One line per message: the journal keeps lines, and the CR LF inside a
    // balloon text would split it.
    QString flat = text;
    flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    flat.replace(u'\n', u' ');
    const TJournalPriority priority = kind == TBalloonKind::Error     ? TJournalPriority::Error
                                      : kind == TBalloonKind::Warning ? TJournalPriority::Warning
                                                                      : TJournalPriority::Info;
    const QByteArray out = JournalPrefix(STDERR_FILENO, priority) + (title + QStringLiteral(": ") + flat + u'\n').toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
}
