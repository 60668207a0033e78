/*
 * Runs a user-defined command at a job event. Three options of one list steer it, all built from
 * the key: for "AfterEvent" these are "AfterEvent", "AfterEventEdit" and "AfterEventWait". A
 * switch is on only when its value is exactly "1".
 */
#include "engine/EventCommands.h"

#include "engine/JobContext.h"
#include "engine/ProcessRunner.h"
#include "storage/OptionList.h"

namespace {

bool IsOn(const QString& eventList, const QString& name)
{
    return OptionValue(eventList, name) == QLatin1String("1");
}

} // namespace

void RunEventCommand(TJobContext& job, const QString& eventList, const QString& key)
{
    if (!IsOn(eventList, key))
        return;
    const QString command = OptionValue(eventList, key + QStringLiteral("Edit"));
    job.WriteLog(QStringLiteral("Выполняем команду \"") + command + QStringLiteral("\"..."));
    const auto [program, parameters] = SplitCommand(command);
    if (IsOn(eventList, key + QStringLiteral("Wait")))
        RunAndWait(program, parameters, QString(), 0, ShowNormal);
    else
        StartProgram(program, parameters);
}
