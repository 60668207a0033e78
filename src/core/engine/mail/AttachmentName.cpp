#include "core/engine/mail/AttachmentName.h"

#include <QRegularExpression>

QString SafeAttachmentName(const QString& letterName)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    // Splitting yields at least one element, even for an empty name, so constLast has something to
    // return.
    const QString name = letterName.split(separators).constLast().trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return {};
    }
    return name;
}
