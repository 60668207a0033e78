/*
 * Exchanges the lists of injected files through one text entry of the archive. Writing formats the
 * ReceivedHere rows, encodes them and adds them as that entry. Reading streams the entry through
 * TListLines, which cuts the bytes into lines for a handler that parses each one into the PeerHas
 * rows. Those rows are saved only after the whole entry has come out. Once the password check has
 * passed, the entry is deleted whether or not the list could be read.
 */
#include "core/engine/contents/ReceivedList.h"

#include "core/engine/contents/ContentsArchive.h"
#include "core/engine/contents/ContentsError.h"
#include "core/engine/contents/FileSnapshots.h"
#include "core/engine/contents/ReceivedListText.h"
#include "core/engine/context/JobContext.h"
#include "core/storage/ProgramSettings.h"
#include "platform/CodePage.h"

#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Far above any real list (a line per file, some fifty bytes each).
constexpr qint64 MaxListSize = 64ll << 20;
constexpr int MaxListLines = 100000;
// A line longer than any path is cut here (and then does not read).
constexpr qsizetype MaxLineLength = 32 * 1024;
// With 25 unreadable lines the log gets 20 error lines and one more that counts the other 5, so a
// garbled list cannot flood the history.
constexpr int MaxReportedLines = 20;

// Takes the entry as the zip layer streams it and hands on one line at a
// time, so that memory stays bounded whatever the list holds.
class TListLines : public QIODevice {
public:
    using THandler = std::function<void(const QByteArray& line, bool cut)>;
    // The device opens itself, because a QIODevice that is not open refuses writes.
    explicit TListLines(THandler handler) : handler_(std::move(handler)) { open(QIODevice::WriteOnly); }

    // The last line, which has no line break after it.
    void Finish()
    {
        // A list that ends in a line break leaves nothing here, so no extra empty line is handed
        // on.
        if (!line_.isEmpty() || cut_)
            HandOn();
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // A chunk may end in the middle of a line, so line_ and cut_ carry the unfinished line over to
    // the next call.
    qint64 writeData(const char* data, qint64 size) override
    {
        const char* end = data + size;
        while (data < end) {
            const char* newline = static_cast<const char*>(std::memchr(data, '\n', size_t(end - data)));
            const char* stop = newline ? newline : end;
            // Never negative, as line_ stops growing at MaxLineLength. With 32760 bytes held and a
            // piece of 20, room is 8: 8 bytes are appended and the line is marked cut. Later
            // pieces of that line find no room and are dropped.
            const qsizetype room = MaxLineLength - line_.size();
            const qsizetype piece = qsizetype(stop - data);
            line_.append(data, std::min(room, piece));
            cut_ = cut_ || piece > room;
            data = stop;
            if (newline) {
                HandOn();
                ++data;
            }
        }
        // Reports the whole chunk as taken, dropped bytes included; a smaller count would look
        // like a failed write.
        return size;
    }

private:
    void HandOn()
    {
        // The list's lines end in CR LF and the split is at LF, so the CR is still attached.
        if (line_.endsWith('\r'))
            line_.chop(1);
        handler_(line_, cut_);
        line_.clear();
        cut_ = false;
    }

    THandler handler_;
    QByteArray line_;
    bool cut_ = false;
};

QString Shortened(const QString& text, bool cut)
{
    constexpr qsizetype Shown = 200;
    return cut || text.size() > Shown ? text.left(Shown) + QStringLiteral("...") : text;
}

} // namespace

void WriteReceivedList(TJobContext& job, TSettingsDatabase& db, int exchangeId, const QString& archive,
                       const QString& password)
{
    TZipArchive zip;
    OpenExchangeArchive(zip, job, archive, TZipArchive::TMode::Change, password);
    const TFileSnapshots received(db, TSnapshotTable::ReceivedHere, exchangeId);
    const QByteArray text = EncodeText(FormatReceivedList(received.Rows()), job.Settings().CodePage());
    // Throwing here skips the save, so a list that was not added never reaches the archive file.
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
    // Opened for change although it is mostly read, because the entry is deleted at the end.
    OpenExchangeArchive(zip, job, archive, TZipArchive::TMode::Change, password);
    const std::optional<TZipEntry> entry = zip.Find(ReceivedListEntryName());
    if (!entry) {
        zip.Discard();
        return;
    }
    // Checked before extraction, because a failure here returns with the entry still in the
    // archive, while a failure during extraction further down deletes it.
    switch (zip.CheckPassword(*entry)) {
    case TZipArchive::TPasswordCheck::Opens:
        break;
    case TZipArchive::TPasswordCheck::WrongPassword:
        job.WriteLog(QStringLiteral("Ошибка! Не верно указан пароль к zip-архиву"), true);
        return;
    case TZipArchive::TPasswordCheck::Damaged:
        job.WriteLog(QStringLiteral("Ошибка! ") + zip.LastError(), true);
        return;
    case TZipArchive::TPasswordCheck::WrongPasswordOrDamaged:
        job.WriteLog(QStringLiteral("Ошибка! Не верно указан пароль к zip-архиву или архив повреждён: ") + zip.LastError(), true);
        return;
    }
    TZipArchive::TLimits limits;
    // Must be set before ExtractToDevice: it caps the list entry at 64 MiB.
    limits.maxFileEntry = MaxListSize;
    zip.SetLimits(limits);
    const QByteArray codePage = job.Settings().CodePage();
    TFileSnapshots peer(db, TSnapshotTable::PeerHas, exchangeId);
    int number = 0;
    int read = 0;
    int unreadable = 0;
    bool tooLong = false;
    TListLines lines([&](const QByteArray& bytes, bool cut) {
        // Blank lines are counted too, so the number in an error line is the line's real position
        // in the list.
        ++number;
        if (tooLong || bytes.trimmed().isEmpty())
            return;
        if (++read > MaxListLines) {
            tooLong = true;
            return;
        }
        const QString text = DecodeText(bytes, codePage);
        // A cut line is never parsed: its tail is missing, and what is left could pass for a
        // different file, date or size.
        const std::optional<TFileShot> shot = cut ? std::nullopt : ParseReceivedListLine(text);
        if (shot) {
            peer.Record(*shot);
        } else if (++unreadable <= MaxReportedLines) {
            // The two texts go into one arg() call, so a "%1" inside the peer's line is not taken
            // for a placeholder.
            job.WriteLog(QStringLiteral("Ошибка! Не читается строка %1 списка полученных файлов \"%2\": \"%3\"")
                             .arg(number)
                             .arg(ReceivedListEntryName(), Shortened(text, cut)),
                         true);
        }
    });
    if (zip.ExtractToDevice(*entry, lines)) {
        // Needed before the counts are used and the rows saved: the last line is still waiting in
        // the device.
        lines.Finish();
        if (unreadable > MaxReportedLines)
            job.WriteLog(QStringLiteral("Ошибка! Не читаются ещё %1 строк списка полученных файлов \"%2\"")
                             .arg(unreadable - MaxReportedLines)
                             .arg(ReceivedListEntryName()),
                         true);
        if (tooLong)
            job.WriteLog(QStringLiteral("Ошибка! В списке полученных файлов \"%1\" больше %2 строк, остальные строки не прочитаны")
                             .arg(ReceivedListEntryName())
                             .arg(MaxListLines),
                         true);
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
