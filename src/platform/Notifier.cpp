#include "platform/Notifier.h"

#include <cstdio>

void TStandardErrorNotifier::ShowBalloon(const QString& text, const QString& title, int,
                                         TBalloonKind)
{
    // One line per message: the journal keeps lines, and the CR LF inside a
    // balloon text would split it.
    QString flat = text;
    flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    flat.replace(u'\n', u' ');
    const QByteArray out = (title + QStringLiteral(": ") + flat + u'\n').toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
}
