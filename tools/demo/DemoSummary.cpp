#include "DemoLayout.h"

#include "core/engine/contents/FileSnapshots.h"
#include "core/engine/zip/ZipArchive.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/SettingsDatabase.h"
#include "core/storage/StorageError.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTextStream>

#include <optional>

namespace {

// One static stream serves the whole report, so the helpers' texts share a buffer and keep their
// order.
QTextStream& Out()
{
    static QTextStream out(stdout);
    return out;
}

// The daily history files of the run (the per-exchange and per-transport
// files repeat the same lines), in the order of their days.
QStringList HistoryLines(const TDemoLayout& layout)
{
    const QDir logs(layout.Home() + QStringLiteral("/Logs"));
    QStringList lines;
    // The year-month-day names make the name order of entryList the order of time as well, which
    // the per-send counts in PrintDemoSummary depend on.
    const QRegularExpression daily(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d\\.txt$"));
    for (const QString& name : logs.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        if (!daily.match(name).hasMatch())
            continue;
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            lines << DecodeText(file.readAll(), "CP1251").split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    return lines;
}

// "key=value" lines of an onec-sim infobase.
QMap<QString, QString> InfobaseRecords(const QString& folder)
{
    QMap<QString, QString> records;
    QFile file(folder + QStringLiteral("/onec-sim.data"));
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(u'=');
        // The split is at the first "=", so "A=b=c" gives the key A with the value "b=c". Lines
        // without "=" or with nothing before it are left out.
        if (eq > 0)
            records.insert(line.left(eq), line.mid(eq + 1).trimmed());
    }
    return records;
}

// RunBatch ends each journal entry with one line feed, so counting line feeds counts the runs
// recorded. A journal that cannot be opened counts as 0.
int JournalRuns(const QString& folder)
{
    QFile file(folder + QStringLiteral("/onec-sim.journal"));
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

// Files below a folder, as relative paths with "/".
QMap<QString, QByteArray> FilesBelow(const QString& folder)
{
    // Contents are kept with the names so that comparing two of these maps checks both. A missing
    // folder gives an empty map.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(folder).relativeFilePath(path), file.readAll());
    }
    return files;
}

QString MomentText(const TMoment& moment)
{
    return moment.Days() > 0 ? moment.ToDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                             : QStringLiteral("никогда");
}

// Which archive went where: the copy lines of the local transport.
void PrintMoves(const TDemoLayout& layout, const QStringList& history)
{
    // Both patterns capture the exchange name, the source and the target in groups 1 to 3, so one
    // loop can handle them. They must match the history's wording exactly; a changed message would
    // simply drop out of the report.
    const QRegularExpression sent(QStringLiteral("\\[(.+?)\\] - Копируем файл из \"(.+?)\" \\[.*?\\] в \"(.+?)\"\\.\\.\\.$"));
    const QRegularExpression received(QStringLiteral("\\[(.+?)\\] - Скопировали файл \"(.+?)\" \\[.*?\\] в \"(.+?)\"$"));
    // The map sorts its keys, so the list beside it keeps the order in which the moves first
    // appeared. Repeats of a move raise its count instead of adding a line.
    QStringList order;
    QMap<QString, int> times;
    for (const QString& line : history) {
        for (const QRegularExpression* move : {&sent, &received}) {
            const QRegularExpressionMatch m = move->match(line);
            if (!m.hasMatch())
                continue;
            // The width of -12 pads the name on the right: "Центр" has 5 letters and gets 7
            // spaces.
            const QString text = QStringLiteral("%1: %2 -> %3")
                                     .arg(m.captured(1), -12)
                                     .arg(layout.Short(m.captured(2)), layout.Short(m.captured(3)));
            if (!times.contains(text))
                order << text;
            ++times[text];
        }
    }
    Out() << "Куда ушли архивы (по истории):\n";
    for (const QString& text : order)
        Out() << "  " << text << "  (кругов: " << times.value(text) << ")\n";
}

// What the last archive of each peer carried.
void PrintShare(const TDemoLayout& layout, const QByteArray& password)
{
    Out() << "Архивы в папке share (последний обмен):\n";
    for (const QFileInfo& info : QDir(layout.Share()).entryInfoList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name)) {
        TZipArchive zip;
        // An archive that does not open is reported with its reason and skipped; it is not added
        // to the problem list.
        if (!zip.Open(info.filePath(), TZipArchive::TMode::Read, password)) {
            Out() << "  " << info.fileName() << ": " << zip.LastError() << '\n';
            continue;
        }
        int data = 0;
        int logs = 0;
        QStringList injected;
        bool list = false;
        for (const TZipEntry& entry : zip.Entries()) {
            // Entry names are matched with backslashes, as they are stored in the archive. mid(4)
            // cuts off "Inj\", so "Inj\Прайс-лист.txt" is shown as "Прайс-лист.txt". Whatever fits
            // none of the three known names counts as 1C data.
            if (entry.name.startsWith(QStringLiteral("quorvandellogs\\")))
                ++logs;
            else if (entry.name.startsWith(QStringLiteral("Inj\\")))
                injected << entry.name.mid(4);
            else if (entry.name == QStringLiteral("InjFileList.txt"))
                list = true;
            else
                ++data;
        }
        Out() << "  " << info.fileName() << ": данные 1С " << data << " файла, логов " << logs
              << (injected.isEmpty() ? QStringLiteral(", файлов нет") : QStringLiteral(", файлы: ") + injected.join(QStringLiteral(", ")))
              << (list ? QStringLiteral(", список полученных файлов") : QString()) << '\n';
    }
}

} // namespace

// An absolute root keeps the derived paths valid in another working directory and lets Short()
// recognise them by their prefix.
TDemoLayout::TDemoLayout(const QString& root)
    : Root(QDir(root).absolutePath())
{
}

// The slash in the comparison keeps a sibling such as /tmp/demo2 from passing as part of
// /tmp/demo. With that root, /tmp/demo/share/0A0.zip becomes share/0A0.zip; a path outside the
// root comes back unchanged.
QString TDemoLayout::Short(const QString& path) const
{
    return path.startsWith(Root + u'/') ? path.mid(Root.size() + 1) : path;
}

QStringList PrintDemoSummary(const TDemoLayout& layout)
{
    QStringList problems;
    const QStringList history = HistoryLines(layout);
    Out() << "\n===== Итог =====\n";
    PrintMoves(layout, history);

    QList<ExchangeSettings> exchanges;
    try {
        TSettingsDatabase db(layout.Home() + QStringLiteral("/bases.db"));
        db.Open();
        exchanges = LoadAllExchanges(db);
        Out() << "Обмены (из bases.db):\n";
        for (const ExchangeSettings& e : exchanges) {
            Out() << "  " << e.Name << " [" << e.BaseCode << "]: выгрузка " << MomentText(e.LastDoWrite)
                  << ", загрузка " << MomentText(e.LastDoRead) << '\n';
            // A single run in one direction is not enough: both moments must be set, or the
            // exchange is listed as a problem.
            if (e.LastDoWrite.Days() <= 0 || e.LastDoRead.Days() <= 0)
                problems << QStringLiteral("обмен \"%1\" не выполнил выгрузку и загрузку").arg(e.Name);
            const TFileSnapshots peerHas(db, TSnapshotTable::PeerHas, e.ID);
            const TFileSnapshots received(db, TSnapshotTable::ReceivedHere, e.ID);
            QStringList names;
            for (const TFileShot& shot : peerHas.Rows())
                names << shot.file;
            if (!names.isEmpty())
                Out() << "    корреспонденты сообщили, что получили: " << names.join(QStringLiteral(", ")) << '\n';
            names.clear();
            for (const TFileShot& shot : received.Rows())
                names << shot.file;
            if (!names.isEmpty())
                Out() << "    получено от корреспондента: " << names.join(QStringLiteral(", ")) << '\n';
        }
    } catch (const TStorageError& error) {
        problems << error.Message();
    }
    if (exchanges.size() != 1 + TDemoLayout::ShopCodes.size())
        problems << QStringLiteral("в bases.db %1 обмена вместо трёх").arg(exchanges.size());

    // The first exchange's password opens the archives of both shops because setup writes the same
    // one into all three exchanges.
    PrintShare(layout, exchanges.isEmpty() ? QByteArray() : ZipPasswordBytes(exchanges.first().SendZipPsw, "CP1251"));

    // After the rounds every infobase holds every record.
    Out() << "Что теперь в информационных базах (onec-sim.data):\n";
    QStringList folders{layout.Central()};
    for (const QString& code : TDemoLayout::ShopCodes)
        folders << layout.Shop(code);
    QMap<QString, QString> all;
    QList<QMap<QString, QString>> stores;
    for (const QString& folder : folders) {
        const QMap<QString, QString> records = InfobaseRecords(folder);
        stores << records;
        // A key that is already present takes the value of the later infobase. If the centre has
        // K=1 and a shop has K=2, the union holds K=2 and the centre differs from it, so
        // conflicting values are found as well as missing records.
        all.insert(records);
        QStringList texts;
        for (auto it = records.begin(); it != records.end(); ++it)
            texts << it.key() + u'=' + it.value();
        Out() << "  " << layout.Short(folder) << " (запусков 1С: " << JournalRuns(folder) << "): " << texts.join(QStringLiteral("; "))
              << '\n';
    }
    // This needs a second pass because the union is complete only after the last infobase; folders
    // and stores share their indexes.
    for (int i = 0; i < folders.size(); ++i)
        if (stores[i] != all)
            problems << QStringLiteral("в \"%1\" есть не все данные остальных баз").arg(layout.Short(folders[i]));

    const QMap<QString, QByteArray> distributed = FilesBelow(layout.Distribute());
    Out() << "Разосланные файлы:\n";
    for (const QString& code : TDemoLayout::ShopCodes) {
        const QMap<QString, QByteArray> received = FilesBelow(layout.Received(code));
        Out() << "  " << layout.Short(layout.Received(code)) << ": " << QStringList(received.keys()).join(QStringLiteral(", ")) << '\n';
        // Equality covers relative names and bytes, so an extra or altered file counts as a
        // problem just as a missing one does.
        if (received != distributed)
            problems << QStringLiteral("магазин %1 получил не все разосланные файлы").arg(code);
    }

    Out() << "Логи корреспондентов, извлечённые из архивов:\n";
    for (const QString& code : TDemoLayout::ShopCodes) {
        // A shop receives the archive ending in 0 and the centre the one ending in 1, so the two
        // names check log extraction in both directions.
        for (const QString& archive : {code + QStringLiteral("0.zip"), code + QStringLiteral("1.zip")}) {
            const QStringList logs = QDir(layout.Home() + QStringLiteral("/Logs/") + archive).entryList(QDir::Files);
            Out() << "  home/Logs/" << archive << "/: " << logs.size() << " файлов\n";
            if (logs.isEmpty())
                problems << QStringLiteral("логи из архива %1 не извлечены").arg(archive);
        }
    }

    // The centre hands its files out until every shop has reported them as
    // received; its last send leaves them all out.
    const QString entry = QStringLiteral("[%1] - Вход в процесс выгрузки").arg(TDemoLayout::CentralName);
    // Each start of a centre send opens a new counter, and added files raise the last one. A
    // start, two files and another start give 2, 0, which passes; 2, 1 does not. A single send
    // with files fails as well, so the run needs a later send that adds none.
    QList<int> injectedPerSend;
    for (const QString& line : history) {
        if (line.endsWith(entry))
            injectedPerSend << 0;
        else if (!injectedPerSend.isEmpty() && line.contains(QStringLiteral("[%1] - Добавляем к архиву файл").arg(TDemoLayout::CentralName)))
            ++injectedPerSend.last();
    }
    QStringList counts;
    for (const int count : injectedPerSend)
        counts << QString::number(count);
    Out() << "Файлов, добавленных центром в архивы, по кругам: " << counts.join(QStringLiteral(", ")) << '\n';
    if (injectedPerSend.isEmpty() || injectedPerSend.first() == 0)
        problems << QStringLiteral("центр не разослал файлы");
    else if (injectedPerSend.last() != 0)
        problems << QStringLiteral("последняя выгрузка центра снова добавила файлы, о получении которых магазины сообщили");

    int errors = 0;
    for (const QString& line : history)
        errors += line.startsWith(QStringLiteral("!!!")) ? 1 : 0;
    if (errors > 0)
        problems << QStringLiteral("в истории %1 строк с ошибками (\"!!!\")").arg(errors);
    // main writes the problems to stderr after this call, so the buffered report has to be out
    // first.
    Out().flush();
    return problems;
}
