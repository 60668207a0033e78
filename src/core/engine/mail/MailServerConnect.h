#pragma once

#include "core/engine/context/JobContext.h"
#include "core/engine/mail/MailError.h"

#include <QString>

// The lines around connecting to the POP3 or the SMTP server, the same for
// both directions. False, after the server's reason and the error line, when
// the connection failed; the job then ends.
template <class Client>
bool ConnectToMailServer(TJobContext& job, Client& client)
{
    const QString category = QStringLiteral("Mail");
    job.WriteDetail(QStringLiteral("Пробуем подключиться к почтовому серверу"), category);
    try {
        client.Connect();
    } catch (const TMailError& error) {
        job.WriteLog(error.Message(), true);
        job.WriteLog(QStringLiteral("Ошибка! Невозможно подключиться к почтовому серверу."), true, category);
        return false;
    }
    job.WriteLog(QStringLiteral("Подключились к почтовому серверу!"), false, category);
    return true;
}
