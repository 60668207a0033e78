/*
 * Keeps one log file open for the whole run and appends an encoded line per event. When the path
 * is empty or the file cannot be opened, Write does nothing, so callers may log without checking.
 */
#include "SimLog.h"

#include "platform/CodePage.h"

#include <QDateTime>

TSimLog::TSimLog(const QString& path, const QString& user, const QByteArray& codePage)
    : file_(path), user_(user), codePage_(codePage)
{
    // Truncate makes each run start with an empty log.
    if (!path.isEmpty())
        file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

void TSimLog::Write(const QString& code, const QString& detail1, const QString& detail2)
{
    if (!file_.isOpen())
        return;
    // A ";" inside a detail would shift the fields that readers count.
    auto field = [](QString text) { return text.replace(u';', u',').replace(u'\r', u' ').replace(u'\n', u' '); };
    const QDateTime now = QDateTime::currentDateTime();
    // The event code is not passed through field, so it must contain no ";" or line break.
    const QString line = QStringList{now.toString(QStringLiteral("yyyyMMdd")), now.toString(QStringLiteral("HH:mm:ss")),
                                     field(user_), QStringLiteral("Конфигуратор"), QStringLiteral("Распределенная ИБ"), code,
                                     field(detail1), field(detail2)}
                             .join(u';');
    file_.write(EncodeText(line, codePage_) + "\r\n");
    file_.flush();
}
