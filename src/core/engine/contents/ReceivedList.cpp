#include "engine/contents/ReceivedList.h"

#include "engine/JobContext.h"
#include "engine/contents/ContentsArchive.h"
#include "engine/contents/ContentsError.h"
#include "engine/contents/FileSnapshots.h"
#include "engine/contents/ReceivedListText.h"
#include "platform/CodePage.h"
#include "storage/ProgramSettings.h"

#include <QFileInfo>

namespace {

// Far above any real list (a line per file, some fifty bytes each).
constexpr qint64 MaxListSize = 64ll << 20;

} // namespace

void WriteReceivedList(TJobContext& job, TSettingsDatabase& db, int exchangeId, const QString& archive,
                       const QString& password)
{
    TZipArchive zip;
    OpenExchangeArchive(zip, job, archive, TZipArchive::TMode::Change, password);
    const TFileSnapshots received(db, TSnapshotTable::ReceivedHere, exchangeId);
    const QByteArray text = EncodeText(FormatReceivedList(received.Rows()), job.Settings().CodePage());
    if (!zip.AddFromMemory(ReceivedListEntryName(), text))
        throw TContentsError(zip.LastError());
    SaveExchangeArchive(zip);
}

void ReadReceivedList(TJobContext& job, TSettingsDatabase& db, int exchangeId, const QString& archive,
                      const QString& password)
{
    if (!QFileInfo(archive).isFile())
        return;
    TZipArchive zip;
    OpenExchangeArchive(zip, job, archive, TZipArchive::TMode::Change, password);
    const std::optional<TZipEntry> entry = zip.Find(ReceivedListEntryName());
    if (!entry) {
        zip.Discard();
        return;
    }
    TPasswordProbe probe(zip, ExchangePasswordBytes(job, password));
    if (!probe.Opens(*entry)) {
        job.WriteLog(QStringLiteral("Ошибка! Не верно указан пароль к zip-архиву"), true);
        return;
    }
    TZipArchive::TLimits limits;
    limits.maxMemoryEntry = MaxListSize;
    zip.SetLimits(limits);
    QByteArray bytes;
    if (zip.ExtractToMemory(*entry, bytes)) {
        TFileSnapshots peer(db, TSnapshotTable::PeerHas, exchangeId);
        for (const TReceivedListLine& line : ParseReceivedList(DecodeText(bytes, job.Settings().CodePage()))) {
            if (line.shot)
                peer.Record(*line.shot);
            else
                job.WriteLog(QStringLiteral("Ошибка! Не читается строка %1 списка полученных файлов \"%2\": \"%3\"")
                                 .arg(line.number)
                                 .arg(ReceivedListEntryName(), line.text),
                             true);
        }
        peer.Save();
    } else {
        // A list that cannot be read is dropped all the same: the peer sends
        // a fresh one with every archive.
        job.WriteLog(QStringLiteral("Ошибка! ") + zip.LastError(), true);
    }
    if (!zip.Delete(*entry))
        throw TContentsError(zip.LastError());
    SaveExchangeArchive(zip);
}
