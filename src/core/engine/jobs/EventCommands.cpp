#include "core/engine/jobs/EventCommands.h"

#include "core/engine/context/JobContext.h"
#include "core/storage/OptionList.h"
#include "platform/ProcessRunner.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {

bool IsOn(const QString& eventList, const QString& name)
{
    return OptionValue(eventList, name) == QLatin1String("1");
}

// Why the command cannot be started, in words for the history; empty when
// it can be tried.
QString WhyNotStartable(const QString& command, const QString& program, const QString& parameters)
{
    if (program.trimmed().isEmpty())
        return QStringLiteral("команда не указана");
    if (parameters.count(u'"') % 2 != 0)
        return QStringLiteral("в параметрах не закрыты кавычки");
    QString why;
    if (program.contains(u'/')) {
        const QFileInfo file(program);
        if (!file.isFile())
            why = QStringLiteral("программа \"%1\" не найдена").arg(program);
        else if (!file.isExecutable())
            why = QStringLiteral("файл \"%1\" не является исполняемым").arg(program);
    } else if (QStandardPaths::findExecutable(program).isEmpty()) {
        why = QStringLiteral("программа \"%1\" не найдена в каталогах поиска программ (PATH)").arg(program);
    }
    // Without quotes the whole line, parameters and all, was taken as the program.
    if (!why.isEmpty() && !command.contains(u'"') && program.trimmed().contains(u' '))
        why += QStringLiteral(". ") + EventCommandRule();
    return why;
}

} // namespace

QString EventCommandRule()
{
    return QStringLiteral("Программа с параметрами пишется с путём в кавычках: \"/opt/bin/копия.sh\" --полная; "
                          "без кавычек вся строка считается именем программы");
}

QString EventCommandFor(const QString& program)
{
    return program.contains(u' ') ? u'"' + program + u'"' : program;
}

void RunEventCommand(TJobContext& job, const QString& eventList, const QString& key)
{
    if (!IsOn(eventList, key))
        return;
    const QString command = OptionValue(eventList, key + QStringLiteral("Edit"));
    job.WriteLog(QStringLiteral("Выполняем команду \"") + command + QStringLiteral("\"..."));
    const auto [program, parameters] = SplitCommand(command);
    QString why = WhyNotStartable(command, program, parameters);
    if (why.isEmpty()) {
        const bool started = IsOn(eventList, key + QStringLiteral("Wait"))
                                 ? RunAndWait(program, parameters, QString(), 0, ShowNormal) != -1
                                 : StartProgram(program, parameters);
        if (!started)
            why = QStringLiteral("программу \"%1\" не удалось запустить").arg(program);
    }
    if (!why.isEmpty())
        job.WriteLog(QStringLiteral("Ошибка! Команда не выполнена: ") + why + u'.', true);
}
