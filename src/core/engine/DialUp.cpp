#include "engine/DialUp.h"

#include "engine/JobContext.h"
#include "engine/ProcessRunner.h"
#include "storage/ExchangeSettings.h"
#include "storage/ProgramSettings.h"

#include <QProcess>

namespace {

constexpr int AuthenticationRefused = 691;

// The setting may name the program alone or the program with switches of its own.
int RunDialCommand(const TJobContext& job, const QStringList& arguments)
{
    QStringList command = QProcess::splitCommand(job.Settings().DialCommand());
    if (command.isEmpty())
        return -1;
    const QString program = command.takeFirst();
    return RunArgumentsAndWait(program, command + arguments, QString(), 0, ShowHidden);
}

// Exit codes keep only their low byte on Unix, so a rasdial-compatible script
// that ends with 691 is seen as 691 & 0xff.
bool IsRefused(int result)
{
    return result == AuthenticationRefused || result == (AuthenticationRefused & 0xff);
}

} // namespace

bool DialConnection(TJobContext& job, const ExchangeSettings& exchange, TJobDirection direction)
{
    if (!exchange.AutoConn)
        return true;
    job.WriteLog(direction == TJobDirection::Receive
                     ? QStringLiteral("Попытка дозвониться на \"") + exchange.AutoConnName + u'"'
                     : QStringLiteral("Попытка дозвониться на ") + exchange.AutoConnName);
    const int result =
        RunDialCommand(job, {exchange.AutoConnName, exchange.ConnLogin, exchange.ConnPsw});
    if (IsRefused(result)) {
        job.WriteLog(QStringLiteral("Ошибка! Не получается дозвониться."), true);
        return false;
    }
    job.WriteDetail(QStringLiteral("Дозвонились..."));
    return true;
}

void HangUpConnection(TJobContext& job, const ExchangeSettings& exchange, TJobDirection direction)
{
    if (!exchange.AutoDisConn)
        return;
    const bool receive = direction == TJobDirection::Receive;
    job.WriteDetail(receive ? QStringLiteral("Отключаем подключение к интернету")
                            : QStringLiteral("Отключаем соеденение к интернету"));
    RunDialCommand(job, {exchange.AutoDisConnName, QStringLiteral("/d")});
    if (!receive)
        job.WriteDetail(QStringLiteral("Отключили соеденение к интернету"));
}
