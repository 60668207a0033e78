#include "core/engine/jobs/DialUp.h"

#include "core/engine/context/JobContext.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"
#include "platform/ProcessRunner.h"

#include <QProcess>

namespace {

constexpr int AuthenticationRefused = 691;

int RunDial(const QString& dialCommand, const QStringList& arguments, const std::optional<QByteArray>& input)
{
    QStringList command = QProcess::splitCommand(dialCommand);
    if (command.isEmpty())
        return -1;
    const QString program = command.takeFirst();
    TChildIo io;
    io.StandardInput = input;
    return RunArgumentsAndWait(program, command + arguments, QString(), 0, ShowHidden, io);
}

} // namespace

int RunDialCommand(const QString& dialCommand, const QString& entry, const QString& login,
                   const QString& password)
{
    return RunDial(dialCommand, {entry, login, QStringLiteral("*")}, password.toUtf8() + '\n');
}

int RunHangUpCommand(const QString& dialCommand, const QString& entry)
{
    return RunDial(dialCommand, {entry, QStringLiteral("/d")}, std::nullopt);
}

// Exit codes keep only their low byte on Unix, so a rasdial-compatible script
// that ends with 691 is seen as 691 & 0xff.
bool IsDialRefused(int exitCode)
{
    return exitCode == AuthenticationRefused || exitCode == (AuthenticationRefused & 0xff);
}

bool DialConnection(TJobContext& job, const ExchangeSettings& exchange, TJobDirection direction)
{
    if (!exchange.AutoConn)
        return true;
    job.WriteLog(direction == TJobDirection::Receive
                     ? QStringLiteral("Попытка дозвониться на \"") + exchange.AutoConnName + u'"'
                     : QStringLiteral("Попытка дозвониться на ") + exchange.AutoConnName);
    const int result = RunDialCommand(job.Settings().DialCommand(), exchange.AutoConnName, exchange.ConnLogin,
                                      exchange.ConnPsw);
    if (IsDialRefused(result)) {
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
    RunHangUpCommand(job.Settings().DialCommand(), exchange.AutoDisConnName);
    if (!receive)
        job.WriteDetail(QStringLiteral("Отключили соеденение к интернету"));
}
