// onec-sim: a stand-in for the 1C:Enterprise 7.7 Configurator in batch mode,
// used by the tests and the demo. It honours the command line, the parameter
// file, the log codes, the exit code and the infobase files that Quorvandel
// relies on; what it does with the data is its own simple model.
#include "SimCommands.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

void PrintUsage()
{
    QTextStream(stderr) << QStringLiteral(
        "Использование:\n"
        "  onec-sim CONFIG /D\"<каталог ИБ>\" /N\"<пользователь>\" /P\"<пароль>\" /@\"<файл параметров>\"\n"
        "  onec-sim init <каталог ИБ> --code=<код> [--peer=<код>[,<код>]]... [--read=<файл>] [--write=<файл>]\n"
        "           [--password=<пароль zip>] [--format=dbf|sql|both|none] [--user=<имя>[:<пароль>]]...\n"
        "           [--record=<ключ>=<значение>]... [--users-connected] [--md-entry] [--code-page=CP1251]\n"
        "           [--set=<раздел>/<ключ>=<значение>]...\n"
        "  onec-sim set <каталог ИБ> <раздел>/<ключ>=<значение>...\n"
        "  onec-sim users <каталог ИБ> [--leave-after=<секунд>] [--ignore-stop-file] [--detach]\n");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    if (args.isEmpty()) {
        PrintUsage();
        return 2;
    }
    const QString command = args.first();
    if (command == u"init")
        return RunInitCommand(args.mid(1));
    if (command == u"set")
        return RunSetCommand(args.mid(1));
    if (command == u"users")
        return RunUsersCommand(args.mid(1));
    if (command == u"--help" || command == u"-h") {
        PrintUsage();
        return 0;
    }
    return RunBatch(args);
}
