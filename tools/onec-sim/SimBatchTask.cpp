/*
 * Turns the two inputs of a batch run, the argument list and the parameter file, into plain
 * structures that RunBatch acts on. ParseCommandLine must come first, since it yields the path
 * that ReadParameterFile opens. The file is first collected into a table of sections with
 * lower-case names and keys, and after that the fields are read and checked against each other.
 * Both functions stop at the first error with a reason and may leave their structure partly
 * filled.
 */
#include "SimBatchTask.h"

#include "platform/CodePage.h"

#include <QFile>
#include <QHash>

namespace {

// Quotes are removed as a pair: "abc" in quotes gives abc, while a quote on one side only stays
// part of the value. A lone quote gives an empty value.
QString Unquote(QString value)
{
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        return value.mid(1, value.size() - 2);
    if (value == u"\"")
        return {};
    return value;
}

// Removes one separator at most, and a path that is just "/" stays whole.
QString StripTrailingSeparator(QString path)
{
    if (path.size() > 1 && (path.endsWith(u'\\') || path.endsWith(u'/')))
        path.chop(1);
    return path;
}

using TSections = QHash<QString, QHash<QString, QString>>;

// The fallback applies only when the key is absent. A key that is present with anything but 1 is
// false, so "Quit=" turns off a default of true.
bool Flag(const QHash<QString, QString>& section, const char* key, bool fallback = false)
{
    const auto it = section.find(QString::fromLatin1(key).toLower());
    if (it == section.end())
        return fallback;
    return it->trimmed() == u"1";
}

} // namespace

bool ParseCommandLine(const QStringList& args, TSimCommandLine& line, QString& error)
{
    if (args.isEmpty() || args.first().compare(u"CONFIG", Qt::CaseInsensitive) != 0) {
        error = QStringLiteral("Поддерживается только пакетный режим конфигуратора: первым параметром должно быть CONFIG");
        return false;
    }
    bool haveFile = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        // The length test comes first because arg[1] is read below.
        if (arg.size() < 2 || arg[0] != u'/') {
            error = QStringLiteral("Непонятный параметр командной строки: %1").arg(arg);
            return false;
        }
        // The value is what follows the two characters of the switch, so /NAnna gives Anna. A
        // switch given twice keeps its last value.
        const QString value = Unquote(arg.mid(2));
        switch (arg[1].toUpper().unicode()) {
        case u'D':
            line.folder = StripTrailingSeparator(value);
            break;
        case u'N':
            line.user = value;
            break;
        case u'P':
            line.password = value;
            break;
        case u'@':
            line.parameterFile = value;
            haveFile = true;
            break;
        default:
            error = QStringLiteral("Непонятный параметр командной строки: %1").arg(arg.left(2));
            return false;
        }
    }
    // The folder and the parameter file are required; user and password may stay empty, and
    // RunBatch leaves judging them to the login check.
    if (line.folder.isEmpty()) {
        error = QStringLiteral("Не указан каталог информационной базы (/D)");
        return false;
    }
    if (!haveFile || line.parameterFile.isEmpty()) {
        error = QStringLiteral("Не указан файл параметров пакетного режима (/@)");
        return false;
    }
    return true;
}

bool ReadParameterFile(const QString& path, const QByteArray& codePage, TSimBatchTask& task, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Не удалось открыть файл параметров \"%1\"").arg(path);
        return false;
    }
    // A parameter file is a few lines; anything large is not one.
    const QByteArray bytes = file.read(1 << 20);
    const QString text = DecodeText(bytes, codePage);

    TSections sections;
    QString current;
    for (QString line : text.split(u'\n')) {
        // Splitting at LF leaves the CR of a CR LF ending on the line; trimming removes it, so
        // both endings work.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']')) {
                error = QStringLiteral("Ошибка в файле параметров: неверный заголовок раздела \"%1\"").arg(line);
                return false;
            }
            current = line.mid(1, line.size() - 2).trimmed().toLower();
            // The bare access creates the section even if no keys follow. Without it, an empty
            // [AutoExchange] would be reported as a missing section instead of as lacking
            // ReadFrom= and WriteTo=.
            sections[current];
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Rejects a line without "=", one with an empty key, and one that comes before a named
        // section.
        if (eq <= 0 || current.isEmpty()) {
            error = QStringLiteral("Ошибка в файле параметров: непонятная строка \"%1\"").arg(line);
            return false;
        }
        // A repeated key keeps its last value. "Output = a=b" is stored as output with the value
        // "a=b".
        sections[current].insert(line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed());
    }

    if (!sections.contains(QStringLiteral("general"))) {
        error = QStringLiteral("Ошибка в файле параметров: нет раздела [General]");
        return false;
    }
    const auto& general = sections[QStringLiteral("general")];
    // Taken before the mode checks so that their failures can still reach the log.
    task.output = general.value(QStringLiteral("output"));
    task.quit = Flag(general, "Quit", true);
    task.autoExchange = Flag(general, "AutoExchange");
    task.unloadData = Flag(general, "UnloadData");
    task.checkAndRepair = Flag(general, "CheckAndRepair");
    // Equal flags mean that both modes were asked for or neither was, so one comparison catches
    // the two cases. RunBatch relies on this when it treats a run without autoExchange as an
    // unload.
    if (task.autoExchange == task.unloadData) {
        error = QStringLiteral("Ошибка в файле параметров: должен быть задан ровно один режим (AutoExchange=1 или UnloadData=1)");
        return false;
    }
    if (task.autoExchange) {
        if (!sections.contains(QStringLiteral("autoexchange"))) {
            error = QStringLiteral("Ошибка в файле параметров: нет раздела [AutoExchange]");
            return false;
        }
        const auto& exchange = sections[QStringLiteral("autoexchange")];
        task.sharedMode = Flag(exchange, "SharedMode", true);
        // Presence is kept apart from the value: "ReadFrom=" with nothing after it still asks for
        // a receive, with an empty code list.
        task.hasReadFrom = exchange.contains(QStringLiteral("readfrom"));
        task.hasWriteTo = exchange.contains(QStringLiteral("writeto"));
        task.readFrom = exchange.value(QStringLiteral("readfrom"));
        task.writeTo = exchange.value(QStringLiteral("writeto"));
        if (!task.hasReadFrom && !task.hasWriteTo) {
            error = QStringLiteral("Ошибка в файле параметров: не задано ни ReadFrom=, ни WriteTo=");
            return false;
        }
    }
    if (task.checkAndRepair) {
        for (const char* option : {"Repair", "SkipUnresolved", "CreateForUnresolved", "Reconstruct", "PhysicalIntegrity",
                                   "Reindex", "LogicalIntegrity", "RecalcSecondaries", "RecalcTotals", "Pack"})
            if (Flag(sections.value(QStringLiteral("checkandrepair")), option))
                task.repairOptions << QString::fromLatin1(option);
    }
    if (task.unloadData) {
        // A missing section also reads as empty here and ends in the error about UnloadToFile=
        // below.
        const auto& unload = sections.value(QStringLiteral("unloaddata"));
        task.sharedMode = Flag(unload, "SharedMode", true);
        task.unloadToFile = unload.value(QStringLiteral("unloadtofile"));
        task.includeUserDef = Flag(unload, "IncludeUserDef");
        if (task.unloadToFile.isEmpty()) {
            error = QStringLiteral("Ошибка в файле параметров: не задан файл выгрузки UnloadToFile=");
            return false;
        }
    }
    if (task.output.isEmpty()) {
        error = QStringLiteral("Ошибка в файле параметров: не задан файл протокола Output=");
        return false;
    }
    return true;
}
