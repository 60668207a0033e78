/*
 * Reads the program's command line: checks it, picks out requests for information, and turns
 * exchange commands into messages for a running instance. Word switches go through IsSwitch, which
 * takes three leading signs and ignores case, while options with two dashes must match exactly.
 * CommandLineError is the one place that objects to a parameter; PostRemoteCommand passes over
 * what it does not know, so the check belongs before it. Messages leave through the poster the
 * caller hands in, and its result decides whether a command counts as delivered. The rest builds
 * the texts shown to the user.
 */
#include "app/CommandLine.h"

#include "core/engine/jobs/Messages.h"

#include <QCoreApplication>

// Compares the whole word after one leading sign: "/read", "-READ" and "\Read" all match READ, but
// "--READ" does not, since "-READ" is left after the first sign. For the same reason /UNINSTALL
// never counts as INSTALL.
bool IsSwitch(const QString& parameter, const QString& name)
{
    // Keeps front() away from an empty parameter and turns down a sign standing alone.
    if (parameter.size() < 2)
        return false;
    const QChar first = parameter.front();
    if (first != u'-' && first != u'/' && first != u'\\')
        return false;
    return QStringView(parameter).mid(1).compare(name, Qt::CaseInsensitive) == 0;
}

bool HasSwitch(const QStringList& parameters, const QString& name)
{
    for (const QString& parameter : parameters) {
        if (IsSwitch(parameter, name))
            return true;
    }
    return false;
}

QStringList CommandParameters()
{
    // Leaves out the program's name; the application object must exist by now, as Qt takes the
    // list from it.
    return QCoreApplication::arguments().mid(1);
}

bool HasServiceSwitch(const QStringList& parameters)
{
    return HasSwitch(parameters, QStringLiteral("INSTALL")) || HasSwitch(parameters, QStringLiteral("UNINSTALL"));
}

namespace {

// Posts message for the first integer parameter that reaches its target.
bool PostForExchange(const QStringList& parameters, int message, qint64 lParam, const TMessagePoster& post)
{
    // Several numbers are tried in turn until the poster accepts one: with "/READ 5 7", 7 is
    // posted only if 5 was refused. A number too large for an int does not count as one.
    for (const QString& parameter : parameters) {
        bool isNumber = false;
        const int exchangeId = parameter.toInt(&isNumber, 10);
        if (isNumber && post(message, exchangeId, lParam))
            return true;
    }
    return false;
}

} // namespace

bool PostRemoteCommand(const QStringList& parameters, const TMessagePoster& post)
{
    // Beside a command, CLOSE travels in lParam with that command's message instead of being
    // posted by itself.
    const qint64 lParam = HasSwitch(parameters, QStringLiteral("CLOSE")) ? 1 : 0;

    struct TAllCommand { const char* name; int message; };
    static const TAllCommand allCommands[] = {
        {"ALL_READ", msg::AllRead}, {"ALL_WRITE", msg::AllWrite}, {"ALL_READ_WRITE", msg::AllReadWrite}};
    // Commands for all exchanges are looked at first and end the search, even when the poster
    // refuses: "/ALL_READ /READ 5" posts only AllRead, with 0 in place of an exchange.
    for (const TAllCommand& command : allCommands) {
        if (HasSwitch(parameters, QLatin1String(command.name)))
            return post(command.message, 0, lParam);
    }

    static const TAllCommand exchangeCommands[] = {
        {"READ", msg::Read}, {"WRITE", msg::Write}, {"READ_WRITE", msg::ReadWrite}};
    // Only the first match in table order is used: "/READ /WRITE 5" posts Read for 5 and no Write.
    // Both steps need /READ_WRITE.
    for (const TAllCommand& command : exchangeCommands) {
        if (HasSwitch(parameters, QLatin1String(command.name)))
            return PostForExchange(parameters, command.message, lParam, post);
    }

    // Reached only when no read or write command was given, so here CLOSE is the command itself.
    if (lParam == 1)
        return post(msg::Close, 0, 0);
    // The caller gets the same false for a line without a command and for a message that was
    // refused.
    return false;
}

namespace {

// A new word switch must be added here too, or CommandLineError rejects it as unknown.
const char* const kSwitches[] = {"ALL_READ", "ALL_WRITE", "ALL_READ_WRITE", "READ",   "WRITE",     "READ_WRITE",
                                 "CLOSE",    "HIDE",      "INSTALL",        "UNINSTALL", "SILENT"};
// "--attach" is not in the list because CommandLineError deals with it before it asks
// IsKnownSwitch.
const char* const kLongOptions[] = {"--help", "--version", "--folders", "--status", "--json",
                                    "--check", "--wait", "--service"};

bool IsKnownSwitch(const QString& parameter)
{
    for (const char* name : kSwitches)
        if (IsSwitch(parameter, QLatin1String(name)))
            return true;
    for (const char* option : kLongOptions)
        if (parameter == QLatin1String(option))
            return true;
    return false;
}

// A sign is part of the number, so "-5" is an exchange code and not a switch; "5a" and "0x10" are
// neither.
bool IsExchangeId(const QString& parameter)
{
    bool isNumber = false;
    parameter.toInt(&isNumber, 10);
    return isNumber;
}

} // namespace

bool HasLongOption(const QStringList& parameters, const QString& option)
{
    return parameters.contains(option);
}

TInformationRequest InformationRequestOf(const QStringList& parameters)
{
    // The order of this table decides when several stand together: "--status --version" gives
    // Version.
    const std::pair<const char*, TInformationRequest> requests[] = {
        {"--help", TInformationRequest::Help},     {"--version", TInformationRequest::Version},
        {"--folders", TInformationRequest::Folders}, {"--status", TInformationRequest::Status},
        {"--check", TInformationRequest::Check}};
    for (const auto& [option, request] : requests)
        if (parameters.contains(QLatin1String(option)))
            return request;
    return TInformationRequest::None;
}

// Gives an empty string both when the option is absent and when nothing follows it. The next
// parameter is taken as it is, whatever it looks like; CommandLineError tells the cases apart.
QString AttachSocketOf(const QStringList& parameters)
{
    const qsizetype at = parameters.indexOf(QStringLiteral("--attach"));
    return at >= 0 && at + 1 < parameters.size() ? parameters.at(at + 1) : QString();
}

QString CommandLineError(const QStringList& parameters)
{
    // Settled before the general loop, because the socket path would be reported there as an
    // unknown parameter. With a path required and two parameters in all, "--attach" can only stand
    // first.
    if (const qsizetype at = parameters.indexOf(QStringLiteral("--attach")); at >= 0) {
        if (at + 1 >= parameters.size() || parameters.at(at + 1).isEmpty())
            return QStringLiteral("После --attach нужен путь к сокету запущенной программы.");
        if (parameters.size() != 2)
            return QStringLiteral("Параметр --attach задаётся без других ключей.");
        return {};
    }
    bool hasId = false;
    // The first unknown parameter ends the check and is quoted in the message. This runs before
    // the test for "--help", so "--help --foo" is still an error.
    for (const QString& parameter : parameters) {
        if (IsExchangeId(parameter))
            hasId = true;
        else if (!IsKnownSwitch(parameter))
            return QStringLiteral("Неизвестный параметр командной строки «%1».").arg(parameter);
    }
    // "--help" and "--version" answer whatever else stands beside them.
    if (parameters.contains(QStringLiteral("--help")) || parameters.contains(QStringLiteral("--version")))
        return {};
    const bool namesExchange = HasSwitch(parameters, QStringLiteral("READ"))
                               || HasSwitch(parameters, QStringLiteral("WRITE"))
                               || HasSwitch(parameters, QStringLiteral("READ_WRITE"));
    const bool allExchanges = HasSwitch(parameters, QStringLiteral("ALL_READ"))
                              || HasSwitch(parameters, QStringLiteral("ALL_WRITE"))
                              || HasSwitch(parameters, QStringLiteral("ALL_READ_WRITE"));
    // A command for all exchanges lifts the need for a code, and a code beside it is let through:
    // "/ALL_READ 5" passes. That fits PostRemoteCommand, where such a command wins and the code is
    // not used.
    if (namesExchange && !allExchanges && !hasId)
        return QStringLiteral("После /READ, /WRITE или /READ_WRITE нужен код обмена (число).");
    // Catches a bare "5" as well as "/CLOSE 5", where the code would have no command to belong to.
    if (hasId && !namesExchange && !allExchanges)
        return QStringLiteral("Код обмена задаётся только вместе с /READ, /WRITE или /READ_WRITE.");
    if (parameters.contains(QStringLiteral("--json")) && !parameters.contains(QStringLiteral("--status")))
        return QStringLiteral("Параметр --json задаётся только вместе с --status.");
    return {};
}

QString UsageText()
{
    return QStringLiteral("Запуск: quorvandel [ключ ...] [код обмена]; все ключи: quorvandel --help");
}

QString VersionText()
{
    // QUORVANDEL_VERSION must be a macro holding a string literal, since it is joined to the text
    // at compile time. The result has no line end, which HelpText relies on.
    return QStringLiteral("Кворвандел " QUORVANDEL_VERSION);
}

QString LicenceText()
{
    return QStringLiteral(
        "Copyright (C) 2026 The Quorvandel developers\n"
        "Лицензия GPL-3.0-or-later: GNU GPL версии 3 или более поздней <https://www.gnu.org/licenses/gpl-3.0.html>.\n"
        "Это свободная программа: её можно изменять и распространять. Гарантий нет в той мере, в какой это\n"
        "допускает закон.\n");
}

QString FoldersText(const QString& programFolder, const QString& helpFolder)
{
    // The two-argument form of arg() fills both places in one pass, so a folder whose name
    // contains "%2" is shown unchanged. Two chained calls would replace that part of the name.
    return QStringLiteral("Папка программы: %1\nПапка справки: %2\n").arg(programFolder, helpFolder);
}

QString HelpText()
{
    // Continues the version's line with the dash. Every name in kSwitches and kLongOptions is
    // described here, so a change to either list needs one here as well.
    return VersionText() + QStringLiteral(
        " — обмен данными между узлами распределённых информационных баз 1С:Предприятие 7.7.\n"
        "\n"
        "Запуск: quorvandel [ключ ...] [код обмена]\n"
        "Ключ начинается с «-», «/» или «\\»; регистр букв не важен.\n"
        "\n"
        "  /READ код          загрузка для обмена с этим кодом\n"
        "  /WRITE код         выгрузка для обмена с этим кодом\n"
        "  /READ_WRITE код    загрузка, затем выгрузка для обмена с этим кодом\n"
        "  /ALL_READ          загрузка для всех обменов\n"
        "  /ALL_WRITE         выгрузка для всех обменов\n"
        "  /ALL_READ_WRITE    загрузка, затем выгрузка для всех обменов\n"
        "  /CLOSE             вместе с командой выше: закрыть программу после её выполнения;\n"
        "                     один: закрыть запущенную программу\n"
        "  /HIDE              не показывать главное окно при запуске\n"
        "  /INSTALL           установить службу quorvandel.service и включить её автозапуск\n"
        "                     (нужны права администратора)\n"
        "  /UNINSTALL         удалить службу quorvandel.service\n"
        "  /SILENT            вместе с /INSTALL или /UNINSTALL: не сообщать итог\n"
        "  --wait             передав команду запущенной программе, дождаться окончания\n"
        "                     её заданий и завершиться с их кодом\n"
        "  --status [--json]  последние успешные и неудачные запуски обменов и заданий\n"
        "                     архивирования и что выполняется сейчас; ничего не создаёт\n"
        "  --check            проверить базу настроек, файл настроек, путь к 1С и папки\n"
        "                     обменов; ничего не создаёт\n"
        "  --service          работать как служба (так запускает программу systemd)\n"
        "  --attach сокет     открыть окно, подключённое к запущенной программе через этот\n"
        "                     сокет (например, проброшенный по ssh -L с машины службы)\n"
        "  --help             показать эту справку\n"
        "  --version          показать версию\n"
        "  --folders          показать папку программы и папку страниц справки\n"
        "\n"
        "Если программа уже запущена, команда передаётся запущенному экземпляру; запуск\n"
        "окна без команды, когда папку программы обслуживает служба или экземпляр другого\n"
        "сеанса, открывает окно, подключённое к нему.\n"
        "Программа работает в режиме службы, когда её запускает systemd как службу\n"
        "(ключ --service или переменные INVOCATION_ID и NOTIFY_SOCKET).\n"
        "\n"
        "Коды завершения:\n"
        "  0  все задания выполнены (или команда передана запущенной программе)\n"
        "  1  задание завершилось с ошибкой или программа не смогла работать\n"
        "  2  неверная командная строка: программа не запускалась\n"
        "  3  команда отклонена: программа занята, завершает работу, уже запущена\n"
        "     или обмена с таким кодом нет\n"
        "Папка программы: переменная окружения QUORVANDEL_HOME, иначе папка, где лежит\n"
        "программа, если в неё можно писать, иначе ~/.local/share/Quorvandel.\n"
        "Страницы справки: папка Help в папке программы, если она есть, иначе\n"
        "установленные страницы.\n");
}
