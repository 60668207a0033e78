/*
 * Interprets the command line: finds switches, turns a job command into one message for the poster
 * given by the caller, and supplies the texts of the information options. The switch functions
 * expect parameters without the program's own path, as CommandParameters returns them. Job
 * switches and the long "--" options are matched by separate rules.
 */
#include "CommandLine.h"

#include "engine/Messages.h"

#include <QCoreApplication>

// Exactly one leading character is dropped and the rest must equal the name: "/read" matches READ,
// but "--read" leaves "-read" and does not.
bool IsSwitch(const QString& parameter, const QString& name)
{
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
    // arguments() needs an existing application object; its first element is the program itself.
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
    for (const QString& parameter : parameters) {
        bool isNumber = false;
        // Switches fail the conversion and are passed over. With "/READ 12 15" the number 12 is
        // posted first, and 15 is tried only if that post returns false.
        const int exchangeId = parameter.toInt(&isNumber, 10);
        if (isNumber && post(message, exchangeId, lParam))
            return true;
    }
    return false;
}

} // namespace

bool PostRemoteCommand(const QStringList& parameters, const TMessagePoster& post)
{
    // Travels with a job message as the request to close afterwards.
    const qint64 lParam = HasSwitch(parameters, QStringLiteral("CLOSE")) ? 1 : 0;

    struct TAllCommand { const char* name; int message; };
    static const TAllCommand allCommands[] = {
        {"ALL_READ", msg::AllRead}, {"ALL_WRITE", msg::AllWrite}, {"ALL_READ_WRITE", msg::AllReadWrite}};
    // Table order decides when several commands are given, and the first one found settles the
    // result even if its post fails. Names are compared whole, so READ_WRITE is not mistaken for
    // READ.
    for (const TAllCommand& command : allCommands) {
        if (HasSwitch(parameters, QLatin1String(command.name)))
            return post(command.message, 0, lParam);
    }

    static const TAllCommand exchangeCommands[] = {
        {"READ", msg::Read}, {"WRITE", msg::Write}, {"READ_WRITE", msg::ReadWrite}};
    // These need an exchange number. Without one nothing is posted and the result is false, even
    // when CLOSE is present, because the return comes before the test for CLOSE alone.
    for (const TAllCommand& command : exchangeCommands) {
        if (HasSwitch(parameters, QLatin1String(command.name)))
            return PostForExchange(parameters, command.message, lParam, post);
    }

    // Reached only when no job command was given, so CLOSE stands alone and has its own message.
    if (lParam == 1)
        return post(msg::Close, 0, 0);
    return false;
}

// Matches whole parameters with letter case, so "--Help" is not recognised. With several options,
// help comes before version and version before folders.
TInformationRequest InformationRequestOf(const QStringList& parameters)
{
    if (parameters.contains(QStringLiteral("--help")))
        return TInformationRequest::Help;
    if (parameters.contains(QStringLiteral("--version")))
        return TInformationRequest::Version;
    if (parameters.contains(QStringLiteral("--folders")))
        return TInformationRequest::Folders;
    return TInformationRequest::None;
}

QString VersionText()
{
    // The macro must be a string literal, as it is joined to the text at compile time.
    return QStringLiteral("Кворвандел " QUORVANDEL_VERSION);
}

QString FoldersText(const QString& programFolder, const QString& helpFolder)
{
    return QStringLiteral("Папка программы: %1\nПапка справки: %2\n").arg(programFolder, helpFolder);
}

QString HelpText()
{
    // The switch names are repeated here as plain text, so a change to the tables in
    // PostRemoteCommand has to be made here too.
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
        "  --help             показать эту справку\n"
        "  --version          показать версию\n"
        "  --folders          показать папку программы и папку страниц справки\n"
        "\n"
        "Если программа уже запущена, команда передаётся запущенному экземпляру.\n"
        "Запущенная менеджером служб (systemd) программа работает в режиме службы.\n"
        "Папка программы: переменная окружения QUORVANDEL_HOME, иначе папка, где лежит\n"
        "программа, если в неё можно писать, иначе ~/.local/share/Quorvandel.\n"
        "Страницы справки: папка Help в папке программы, если она есть, иначе\n"
        "установленные страницы.\n");
}
