#include "SimExchange.h"

#include "SimStore.h"
#include "core/engine/zip/ZipArchive.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// The marker's existence alone decides; its content is not read.
bool UsersConnected(const TSimSettings& settings)
{
    return QFileInfo::exists(QDir(settings.folder).filePath(UsersMarkerFile));
}

QByteArray PasswordBytes(const TSimSettings& settings)
{
    return ZipPasswordBytes(settings.zipPassword, settings.codePage);
}

QString QuotedPart(const QString& text)
{
    // The part between the first two quotes: "CB" in quotes gives CB. A missing or unclosed quote
    // gives an empty string, just as an empty pair does, so callers need a single isEmpty test.
    const qsizetype first = text.indexOf(u'"');
    const qsizetype second = first < 0 ? -1 : text.indexOf(u'"', first + 1);
    return second < 0 ? QString() : text.mid(first + 1, second - first - 1);
}

// NoFile is kept apart from Refused because RunReceive logs both, but only Refused fails the run
// by itself.
enum class TLoad { Loaded, NoFile, Refused };

// Loads one peer's archive; anything but Loaded comes with the reason in error.
TLoad LoadArchive(const TSimRun& run, const TSimPeer& peer, TSimRecords& store, QString& error)
{
    // isFile is false for a folder too, so a folder at this path counts as a file that has not
    // arrived.
    if (!QFileInfo(peer.readFile).isFile()) {
        error = QStringLiteral("Не найден файл обмена \"%1\"").arg(peer.readFile);
        return TLoad::NoFile;
    }
    TZipArchive archive;
    if (!archive.Open(peer.readFile, TZipArchive::TMode::Read, PasswordBytes(run.settings))) {
        error = archive.LastError();
        return TLoad::Refused;
    }
    // Both entries must be present before anything is extracted; an archive with only one of them
    // is refused as a foreign file.
    const auto id = archive.Find(QString::fromLatin1(ExchangeIdEntry));
    const auto data = archive.Find(QString::fromLatin1(ExchangeDataEntry));
    if (!id || !data) {
        error = QStringLiteral("Файл \"%1\" не является файлом обмена данными").arg(peer.readFile);
        return TLoad::Refused;
    }
    QByteArray idBytes;
    QByteArray dataBytes;
    if (!archive.ExtractToMemory(*id, idBytes) || !archive.ExtractToMemory(*data, dataBytes)) {
        error = archive.LastError();
        return TLoad::Refused;
    }
    QString sender;
    QString receiver;
    if (!ParseExchangeId(idBytes, run.settings.codePage, sender, receiver)) {
        error = QStringLiteral("Неверный заголовок файла обмена \"%1\"").arg(peer.readFile);
        return TLoad::Refused;
    }
    // Receiver and sender are checked before the configuration file or the store is touched, so a
    // misdirected archive leaves the infobase as it was. Codes match without regard to case, as in
    // TSimSettings::Peer.
    if (receiver.compare(run.settings.code, Qt::CaseInsensitive) != 0) {
        error = QStringLiteral("Файл обмена предназначен для узла \"%1\", а не для \"%2\"").arg(receiver, run.settings.code);
        return TLoad::Refused;
    }
    if (sender.compare(peer.code, Qt::CaseInsensitive) != 0) {
        error = QStringLiteral("Файл обмена получен от узла \"%1\", ожидался \"%2\"").arg(sender, peer.code);
        return TLoad::Refused;
    }
    // An entry with the ".md" ending counts as a configuration whatever its base name. In shared
    // mode it refuses the whole archive, its records included. Otherwise the infobase file is
    // replaced at once, while the records wait for SaveStore in RunReceive.
    for (const TZipEntry& entry : archive.Entries()) {
        if (!entry.fileName.endsWith(QStringLiteral(".md"), Qt::CaseInsensitive))
            continue;
        if (run.task.sharedMode) {
            error = QStringLiteral("Изменения конфигурации можно загрузить только в монопольном режиме");
            return TLoad::Refused;
        }
        if (!archive.ExtractToFile(entry, QDir(run.settings.folder).filePath(InfobaseMdFile))) {
            error = archive.LastError();
            return TLoad::Refused;
        }
        run.log.Write(QStringLiteral("DistUplMd"), QStringLiteral("Загружены изменения конфигурации"), peer.code);
    }
    // Nothing below can refuse, so the store never holds part of a refused archive. A store of
    // a=1, b=2 that meets b=3, c=4 becomes a=1, b=3, c=4. With several peers, the one later in the
    // list wins a shared key.
    const TSimRecords incoming = ParseRecords(dataBytes);
    for (auto it = incoming.begin(); it != incoming.end(); ++it)
        store.insert(it.key(), it.value());
    return TLoad::Loaded;
}

bool WriteArchive(const TSimRun& run, const TSimPeer& peer, const TSimRecords& store, QString& error)
{
    // The target folder may not exist yet; mkpath also succeeds when it already does.
    if (!QDir().mkpath(QFileInfo(peer.writeFile).absolutePath())) {
        error = QStringLiteral("Не удалось создать каталог для файла \"%1\"").arg(peer.writeFile);
        return false;
    }
    TZipArchive archive;
    // The chain stops at the first failing step, so no further archive call comes between the
    // failure and the LastError below.
    bool ok = archive.Open(peer.writeFile, TZipArchive::TMode::Create, PasswordBytes(run.settings))
              && archive.AddFromMemory(QString::fromLatin1(ExchangeIdEntry),
                                       BuildExchangeId(run.settings.code, peer.code, run.settings.codePage))
              && archive.AddFromMemory(QString::fromLatin1(ExchangeDataEntry), FormatRecords(store));
    // The entry is added even when the infobase has no configuration file; two placeholder bytes
    // then take its place.
    if (ok && run.settings.mdEntry) {
        const QString md = QDir(run.settings.folder).filePath(InfobaseMdFile);
        ok = QFileInfo(md).isFile() ? archive.AddFromFile(QString::fromLatin1(ExchangeMdEntry), md)
                                    : archive.AddFromMemory(QString::fromLatin1(ExchangeMdEntry), "MD");
    }
    // The result of Close counts as well, because a zip's central directory stands at the end of
    // the file.
    if (ok)
        ok = archive.Close();
    if (!ok)
        error = archive.LastError();
    return ok;
}

} // namespace

QByteArray BuildExchangeId(const QString& sender, const QString& receiver, const QByteArray& codePage)
{
    // Sender CB and receiver 0A give DistribDataTransferFile,7.70,CB,"",1,"CB","","0A",1. Counted
    // from 0, field 5 is "CB" and field 7 is "0A", the two that ParseExchangeId reads. The
    // two-argument arg fills both places in one pass, so a "%2" inside the sender's code stays as
    // it is.
    const QString text = QStringLiteral("DistribDataTransferFile,7.70,%1,\"\",1,\"%1\",\"\",\"%2\",1").arg(sender, receiver);
    return EncodeText(text, codePage);
}

bool ParseExchangeId(const QByteArray& bytes, const QByteArray& codePage, QString& sender, QString& receiver)
{
    // The split knows nothing of quotes, so a comma inside a code would shift the fields after it.
    const QStringList fields = DecodeText(bytes, codePage).split(u',');
    // Index 7 is the highest one read, hence at least 8 fields.
    if (fields.size() < 8)
        return false;
    // The outputs are assigned before the final test, so after a false return they may hold
    // partial values and must not be used.
    sender = QuotedPart(fields[5].trimmed());
    receiver = QuotedPart(fields[7].trimmed());
    return !sender.isEmpty() && !receiver.isEmpty();
}

QStringList RequestedCodes(const TSimSettings& settings, const QString& value)
{
    // The star gives the peers in settings order. Any other value is only split: unknown codes
    // stay in the list for the caller to report, and a repeated code is handled twice.
    if (value.trimmed() == u"*") {
        QStringList all;
        for (const TSimPeer& peer : settings.peers)
            all << peer.code;
        return all;
    }
    return SplitCodes(value);
}

void RunCheckAndRepair(const TSimRun& run)
{
    // The log lines are the whole effect: no infobase file is read or changed, and there is no
    // failing outcome.
    run.log.Write(QStringLiteral("TestIBBeg"), QStringLiteral("Тестирование и исправление ИБ"), run.task.repairOptions.join(u','));
    run.log.Write(QStringLiteral("TestIBSuc"), QStringLiteral("Тестирование и исправление ИБ завершено"));
}

bool RunReceive(const TSimRun& run)
{
    TSimRecords store = LoadStore(run.settings.folder);
    const QStringList codes = RequestedCodes(run.settings, run.task.readFrom);
    int loaded = 0;
    // No codes at all counts as a failed load, whereas RunSend treats an empty list as success.
    bool failed = codes.isEmpty();
    for (const QString& code : codes) {
        run.log.Write(QStringLiteral("DistUplBeg"), QStringLiteral("Начало загрузки данных"), code);
        const TSimPeer* peer = run.settings.Peer(code);
        QString error;
        // Starting from Refused makes each error found before LoadArchive fail the run. The order
        // of the tests matters: a simulated error hides an unknown peer, and connected users
        // matter only in exclusive mode.
        TLoad result = TLoad::Refused;
        if (!run.settings.uploadError.isEmpty())
            error = run.settings.uploadError;
        else if (!peer)
            error = QStringLiteral("Узел \"%1\" не найден в плане обмена").arg(code);
        else if (!run.task.sharedMode && UsersConnected(run.settings))
            error = QStringLiteral("Информационная база занята другими пользователями, монопольный режим невозможен");
        else
            result = LoadArchive(run, *peer, store, error);
        if (result == TLoad::Loaded) {
            ++loaded;
            run.log.Write(QStringLiteral("DistUplNode"), QStringLiteral("Данные загружены"), code);
            continue;
        }
        run.log.Write(QStringLiteral("DistUplErr"), error, code);
        // A peer that simply sent nothing does not spoil the other peers' loads.
        if (result == TLoad::Refused)
            failed = true;
    }
    // One save covers all peers, and only when something was loaded. Records from good archives
    // are therefore kept even if another peer was refused.
    if (loaded > 0 && !SaveStore(run.settings.folder, store)) {
        run.log.Write(QStringLiteral("DistUplErr"), QStringLiteral("Не удалось записать данные информационной базы"));
        failed = true;
    }
    // A missing file is tolerated only beside a successful load: with two peers, one loaded and
    // one absent gives true, both absent gives false.
    failed = failed || loaded == 0;
    run.log.Write(failed ? QStringLiteral("DistUplFail") : QStringLiteral("DistUplSuc"),
                  failed ? QStringLiteral("Загрузка данных завершена с ошибками") : QStringLiteral("Загрузка данных завершена"));
    return !failed;
}

bool RunSend(const TSimRun& run)
{
    // Read once before the loop, so each peer gets the same records.
    const TSimRecords store = LoadStore(run.settings.folder);
    // An empty list (a send to the peers heard from, and none was) writes nothing.
    const QStringList codes = RequestedCodes(run.settings, run.task.writeTo);
    // With no codes the loop is skipped, DistDnldSuc is logged and the result is true.
    bool failed = false;
    for (const QString& code : codes) {
        run.log.Write(QStringLiteral("DistDnldBeg"), QStringLiteral("Начало выгрузки данных"), code);
        const TSimPeer* peer = run.settings.Peer(code);
        QString error;
        if (!run.settings.downloadError.isEmpty())
            error = run.settings.downloadError;
        else if (!peer)
            error = QStringLiteral("Узел \"%1\" не найден в плане обмена").arg(code);
        else if (WriteArchive(run, *peer, store, error)) {
            run.log.Write(QStringLiteral("DistDnldNode"), QStringLiteral("Данные выгружены в \"%1\"").arg(peer->writeFile), code);
            continue;
        }
        // The loop goes on after an error, so the other peers still get their archives.
        run.log.Write(QStringLiteral("DistDnlErr"), error, code);
        failed = true;
    }
    run.log.Write(failed ? QStringLiteral("DistDnldFail") : QStringLiteral("DistDnldSuc"),
                  failed ? QStringLiteral("Выгрузка данных завершена с ошибками") : QStringLiteral("Выгрузка данных завершена"));
    return !failed;
}

bool RunUnload(const TSimRun& run)
{
    run.log.Write(QStringLiteral("UpDownDnldBeg"), QStringLiteral("Начало выгрузки информационной базы"), run.task.unloadToFile);
    QString error;
    if (!run.settings.unloadError.isEmpty())
        error = run.settings.unloadError;
    else if (!run.task.sharedMode && UsersConnected(run.settings))
        error = QStringLiteral("Информационная база занята другими пользователями, монопольный режим невозможен");
    if (error.isEmpty()) {
        const QDir base(run.settings.folder);
        // Made absolute for the comparison inside the loop. A relative name resolves against the
        // current directory, not the infobase folder.
        const QString target = QFileInfo(run.task.unloadToFile).absoluteFilePath();
        TZipArchive archive;
        // The archive is created before the walk starts, so when it lies inside the infobase
        // folder the walk can meet it; the loop then skips it rather than packing it into itself.
        bool ok = QDir().mkpath(QFileInfo(target).absolutePath()) && archive.Open(target, TZipArchive::TMode::Create);
        // Only files are listed, hidden ones included, so an empty folder leaves no trace in the
        // archive.
        QDirIterator it(run.settings.folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (ok && it.hasNext()) {
            const QString path = it.next();
            // relativeFilePath gives forward slashes, which the comparisons below rely on. The
            // usrdef folder goes in only when the task asks for it.
            const QString rel = base.relativeFilePath(path);
            // Session files of the running infobase are no part of its data.
            if (QFileInfo(path).absoluteFilePath() == target || rel == QLatin1String(UsersMarkerFile)
                || rel.compare(u"1Cv7.LCK", Qt::CaseInsensitive) == 0 || rel == u"QuorvandelStop"
                || (!run.task.includeUserDef && rel.startsWith(u"usrdef/", Qt::CaseInsensitive)))
                continue;
            ok = archive.AddFromFile(QString(rel).replace(u'/', u'\\'), path);
        }
        if (ok)
            ok = archive.Close();
        // mkpath can fail before the archive is opened, and LastError may then be empty; the
        // general message covers that case.
        if (!ok)
            error = archive.LastError().isEmpty() ? QStringLiteral("Не удалось создать файл выгрузки \"%1\"").arg(target)
                                                  : archive.LastError();
    }
    // Refusals from before the packing and failures during it both end here, so one UpDownDnldErr
    // line is written for either.
    if (!error.isEmpty()) {
        run.log.Write(QStringLiteral("UpDownDnldErr"), error, run.task.unloadToFile);
        return false;
    }
    run.log.Write(QStringLiteral("UpDownDnldSuc"), QStringLiteral("Выгрузка информационной базы завершена"), run.task.unloadToFile);
    return true;
}
