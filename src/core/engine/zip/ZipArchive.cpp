/*
 * Reads, changes and creates zip archives through libzip and puts each failure into a Russian
 * text. Extraction runs through one path: the limits are checked, the entry is read by one of
 * several decoders, and its blocks go to a sink that counts them. New entries are handed to libzip
 * as sources and read when the archive is closed, with files deflated ahead by a queue. Open has
 * to come first, and changes reach the disk only through Close, since the destructor discards
 * them. What is learnt about the password while reading is kept until the next Open, to tell a
 * wrong password from damaged data.
 */
#include "core/engine/zip/ZipArchive.h"

#include "core/engine/history/OutsideText.h"
#include "core/engine/zip/ArchiveFileSource.h"
#include "core/engine/zip/DeflateQueue.h"
#include "core/engine/zip/DosDateTime.h"
#include "core/engine/zip/EncryptedDeflateReader.h"
#include "core/engine/zip/FolderBeneath.h"
#include "core/engine/zip/InflateQueue.h"
#include "core/engine/zip/MaskMatch.h"
#include "core/engine/zip/WinZipAesEntry.h"
#include "core/engine/zip/ZipEntryName.h"
#include "platform/CodePage.h"
#include "platform/DurableFile.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The block size for entries read through libzip or as WinZip AES. ReadEntry hands it to ReadData
// beside RawChunkSize, and the route taken decides which of the two counts.
constexpr qint64 ChunkSize = 64 * 1024;
// Raw bytes read at once where the layer decrypts an entry itself: every
// read goes through libzip's layers and a seek.
constexpr qint64 RawChunkSize = 256 * 1024;
// What CheckPassword reads of an entry.
constexpr qint64 ProbeSize = 4096;
// Entries unpacked ahead are at most this large, and together hold at most
// the window; larger ones stream through the caller's thread.
constexpr qint64 AheadMaxEntry = 1 << 20;
// 2 << 20 is 2 MiB, so the window has room for two entries of the largest size let in, 1 << 20 or
// 1 MiB each.
constexpr qint64 AheadWindow = 2 << 20;
// FILE_ATTRIBUTE_ARCHIVE
constexpr zip_uint32_t kDosArchiveAttribute = 0x20;

// Russian reading of libzip's error codes; libzip's own text follows it.
QString ZipErrorText(int code)
{
    // Codes that mean the same to the user share a text. An unlisted code gets the general one and
    // can still be told apart, because Fail() adds libzip's own words.
    switch (code) {
    case ZIP_ER_NOZIP:
        return QStringLiteral("файл не является zip-архивом");
    case ZIP_ER_OPEN:
    case ZIP_ER_NOENT:
        return QStringLiteral("файл не найден или недоступен");
    case ZIP_ER_INCONS:
        return QStringLiteral("архив повреждён");
    case ZIP_ER_READ:
    case ZIP_ER_EOF:
    case ZIP_ER_SEEK:
        return QStringLiteral("архив обрезан или не читается");
    case ZIP_ER_CRC:
        return QStringLiteral("не совпадает контрольная сумма (архив повреждён или неверный пароль)");
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return QStringLiteral("сжатые данные повреждены (или неверный пароль)");
    case ZIP_ER_WRONGPASSWD:
        return QStringLiteral("неверный пароль к zip-архиву");
    case ZIP_ER_NOPASSWD:
        return QStringLiteral("архив защищён паролем, а пароль не указан");
    case ZIP_ER_COMPNOTSUPP:
        return QStringLiteral("метод сжатия не поддерживается");
    case ZIP_ER_ENCRNOTSUPP:
        return QStringLiteral("метод шифрования не поддерживается");
    case ZIP_ER_WRITE:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_RENAME:
    case ZIP_ER_CLOSE:
    case ZIP_ER_REMOVE:
        return QStringLiteral("не удалось записать архив на диск");
    case ZIP_ER_MEMORY:
        return QStringLiteral("недостаточно памяти");
    case ZIP_ER_EXISTS:
        return QStringLiteral("файл уже существует");
    case ZIP_ER_RDONLY:
        return QStringLiteral("архив открыт только для чтения");
    default:
        return QStringLiteral("ошибка zip-архива");
    }
}

// The text returned by zip_error_strerror belongs to the error object, so it is copied into a
// QString before zip_error_fini frees it.
QString LibzipText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Deleter for an entry opened for reading.
struct TZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using TZipFilePtr = std::unique_ptr<zip_file_t, TZipFileCloser>;

} // namespace

// The data of a new entry, read by libzip at close time: from memory or from
// a file. It states the entry's own date as its time, because libzip derives
// the check byte of the traditional encryption from the source's time, and a
// reader checks it against the date in the header.
// A file is deflated ahead by a TDeflateQueue once Close() begins: the source
// then states the Deflate method, checksum and sizes, and libzip copies the
// stream as it is (encrypting it when the entry has a password). A small file
// that Deflate does not shrink is served as it is and libzip writes it as
// with any other source.
// libzip owns it once handed over and frees it through ZIP_SOURCE_FREE.
class TEntrySource {
public:
    using TRegistry = std::vector<TEntrySource*>;

    // Leaves files_ null: data in memory is not registered, gets no queue slot, and is deflated by
    // libzip itself.
    TEntrySource(QByteArray data, time_t mtime) : data_(std::move(data)), mtime_(mtime) { zip_error_init(&error_); }
    // Registers the source so that DeflateAhead() can find it later. The registry keeps a bare
    // pointer and is used again by the destructor, so it has to outlive the source.
    TEntrySource(const QString& path, time_t mtime, TRegistry& files)
        : path_(path), fromFile_(true), mtime_(mtime), files_(&files)
    {
        zip_error_init(&error_);
        files.push_back(this);
    }
    ~TEntrySource()
    {
        // libzip may free a source long before the archive is closed, for instance when an entry
        // added in this session is deleted again. Leaving the registry here keeps DeflateAhead()
        // from meeting a dangling pointer.
        if (files_)
            files_->erase(std::find(files_->begin(), files_->end(), this));
        zip_error_fini(&error_);
    }
    // The registry and libzip both hold this object's address, so a copy would be unknown to them
    // and its destructor would search the registry in vain.
    TEntrySource(const TEntrySource&) = delete;
    TEntrySource& operator=(const TEntrySource&) = delete;

    QString FilePath() const { return path_; }
    qint64 Index() const { return index_; }
    // The index exists only after zip_file_add has accepted the source; until then it is -1. The
    // queue's order is sorted by it.
    void SetIndex(qint64 index) { index_ = index; }
    // From this call on, opening, reading and stating are answered from the queue's slot instead
    // of the file. The queue is not owned and has to live until libzip has freed the source.
    void DeflateAhead(TDeflateQueue* queue, int slot)
    {
        queue_ = queue;
        slot_ = slot;
    }

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<TEntrySource*>(self)->Handle(data, length, command);
    }

private:
    // Answers one libzip command. A failure returns -1 and leaves its reason in error_, which
    // libzip then fetches with ZIP_SOURCE_ERROR.
    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        // The list ends with -1. Seeking is not offered, so libzip reads the source from front to
        // back.
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
        case ZIP_SOURCE_OPEN:
            // Lets data in memory be opened and read again from its start.
            position_ = 0;
            if (queue_) {
                TDeflatedFile& deflated = queue_->Result(slot_);
                // Its data is dropped once read; a second pass would write it empty.
                if (released_)
                    return SetError(ZIP_ER_INTERNAL, 0);
                if (deflated.ErrorCode() != 0)
                    return SetError(deflated.ErrorCode(), deflated.SystemError());
                if (!deflated.Rewind())
                    return SetError(ZIP_ER_READ, errno);
                return 0;
            }
            if (fromFile_) {
                QString error;
                if (!OpenRegularFile(file_, path_, error))
                    return SetError(ZIP_ER_OPEN, errno);
            }
            return 0;
        case ZIP_SOURCE_READ: {
            // One read is capped at 1 << 30 bytes (1 GiB), which fits the signed sizes used below.
            // Returning less than was asked for is allowed; libzip asks again.
            const qint64 wanted = qint64(qMin<zip_uint64_t>(length, 1u << 30));
            if (queue_) {
                const qint64 n = queue_->Result(slot_).Read(static_cast<char*>(data), wanted);
                return n < 0 ? SetError(ZIP_ER_READ, errno) : n;
            }
            if (!fromFile_) {
                // At the end of the data n is 0, which tells libzip that the source is finished.
                // With 100 bytes and position 64, a larger request yields 36, and the next one 0.
                const qint64 n = qMin<qint64>(wanted, data_.size() - position_);
                std::memcpy(data, data_.constData() + position_, size_t(n));
                position_ += n;
                return n;
            }
            const qint64 n = file_.read(static_cast<char*>(data), wanted);
            return n < 0 ? SetError(ZIP_ER_READ, errno) : n;
        }
        case ZIP_SOURCE_CLOSE:
            if (queue_) {
                queue_->Release(slot_);
                released_ = true;
            }
            // Closing a QFile that was not opened has no effect, so sources in memory or in the
            // queue can pass through here too.
            file_.close();
            return 0;
        case ZIP_SOURCE_STAT: {
            // The macro checks that libzip's buffer is large enough for the structure; otherwise
            // it sets error_ and gives null.
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->mtime = mtime_;
            st->valid |= ZIP_STAT_MTIME;
            if (queue_) {
                const TDeflatedFile& deflated = queue_->Result(slot_);
                if (deflated.ErrorCode() != 0)
                    return SetError(deflated.ErrorCode(), deflated.SystemError());
                // size is the length of the file's content and comp_size that of the stream
                // actually handed over. Encryption is stated as none because the stream is plain
                // at this point; libzip encrypts it afterwards.
                st->size = zip_uint64_t(deflated.Size());
                st->comp_size = zip_uint64_t(deflated.DataSize());
                st->crc = deflated.Crc();
                st->comp_method = deflated.Stored() ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
                st->encryption_method = ZIP_EM_NONE;
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD
                           | ZIP_STAT_ENCRYPTION_METHOD;
            } else if (!fromFile_ || QFileInfo::exists(path_)) {
                // Without a queue the size is looked up anew at each call. A file that has
                // vanished leaves the size unstated rather than failing here; opening it then
                // reports the error.
                st->size = zip_uint64_t(fromFile_ ? QFileInfo(path_).size() : data_.size());
                st->valid |= ZIP_STAT_SIZE;
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
            auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &error_);
            if (!attributes)
                return -1;
            // What libzip's own Deflate at the fastest level states.
            if (queue_ && !queue_->Result(slot_).Stored()) {
                attributes->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
                attributes->version_needed = 20;
                // 2 << 1 is 4 and the mask 3 << 1 is 6, so the source speaks for bits 1 and 2
                // only: bit 2 set, bit 1 clear. The other flag bits stay with libzip.
                attributes->general_purpose_bit_flags = 2 << 1;
                attributes->general_purpose_bit_mask = 3 << 1;
            }
            return sizeof(zip_file_attributes_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_FREE:
            // The destructor also takes the source out of the registry. Nothing may touch a member
            // after this line.
            delete this;
            return 0;
        default:
            return SetError(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    // Always gives -1, so that a failing command can return its result directly.
    zip_int64_t SetError(int code, int systemError)
    {
        zip_error_set(&error_, code, systemError);
        return -1;
    }

    QByteArray data_;
    QString path_;
    QFile file_;
    bool fromFile_ = false;
    time_t mtime_;
    // Counts for data in memory only; a file and a queue slot keep their own read position.
    qint64 position_ = 0;
    zip_error_t error_;
    TRegistry* files_ = nullptr;
    qint64 index_ = -1;
    TDeflateQueue* queue_ = nullptr;
    // The place of this file in the path list the queue was built from; -1 while there is no
    // queue.
    int slot_ = -1;
    // Set once the queue has been told to drop this slot's data; a later open is then refused.
    bool released_ = false;
};

namespace {

// The moment as libzip turns it back into the header's date words.
time_t SourceTime(const QDateTime& moment)
{
    // Header dates have steps of two seconds, so a time with an odd second cannot survive as it
    // is. Going there and back gives the source the same rounded time that the header will hold.
    const TDosDateTime dos = ToDosDateTime(moment);
    return time_t(FromDosDateTime(dos).toSecsSinceEpoch());
}

} // namespace

TZipArchive::TZipArchive() = default;

// Changes that were not saved with Close() are dropped here without a word.
TZipArchive::~TZipArchive()
{
    Discard();
}

// Builds "text: Russian reason (libzip's text)" and always returns false, so a caller can return
// it directly. It also decides passwordRefused_ anew on each call, which CheckPassword() reads
// afterwards.
bool TZipArchive::Fail(const QString& text, int zipError)
{
    passwordRefused_ = zipError == ZIP_ER_WRONGPASSWD || zipError == ZIP_ER_NOPASSWD;
    lastError_ = text + QStringLiteral(": ") + ZipErrorText(zipError) + QStringLiteral(" (") + LibzipText(zipError) + u')';
    return false;
}

// Turns a positive status from ReadData() into a message and settles whether the password is to
// blame. A reason in readFailure_ goes first, because the code that comes with it is only a
// placeholder for "failed". For damaged data under traditional encryption the other entries are
// asked before anything is blamed.
bool TZipArchive::FailReading(const QString& text, const TZipEntry& entry, int zipError)
{
    passwordInDoubt_ = false;
    if (!readFailure_.isEmpty()) {
        passwordRefused_ = false;
        lastError_ = text + QStringLiteral(": ") + readFailure_;
        return false;
    }
    // The entry opened, so the password passed its check: data that fails now
    // is damage, unless the password is one of the wrong ones in 256 that
    // pass it; the other entries tell which.
    if (zipError == ZIP_ER_CRC || zipError == ZIP_ER_ZLIB || zipError == ZIP_ER_COMPRESSED_DATA) {
        QString doubt;
        if (PasswordInDoubt(entry)) {
            switch (AskOtherEntries(entry)) {
            case TPasswordCheck::WrongPassword:
                // Another entry refused the password outright, so the failure is reported as a
                // wrong password although this entry's own check let it pass.
                return Fail(text, ZIP_ER_WRONGPASSWD);
            case TPasswordCheck::Opens:
                break;
            default:
                // No other entry could decide. The message then names both causes, and
                // CheckPassword() answers WrongPasswordOrDamaged.
                passwordInDoubt_ = true;
                doubt = QStringLiteral(" или пароль к архиву неверен");
            }
        }
        passwordRefused_ = false;
        lastError_ = text + QStringLiteral(": данные записи повреждены") + doubt + QStringLiteral(" (") + LibzipText(zipError) + u')';
        return false;
    }
    return Fail(text, zipError);
}

// Doubt exists for traditional encryption only, and only until some entry has borne the password
// out.
bool TZipArchive::PasswordInDoubt(const TZipEntry& entry) const
{
    return !passwordConfirmed_ && entry.encryptionMethod == ZIP_EM_TRAD_PKWARE;
}

// Reads the error stored in the archive, so it needs an open archive and has to be called before
// another libzip call replaces that error.
bool TZipArchive::FailWithArchiveError(const QString& text)
{
    return Fail(text, zip_error_code_zip(zip_get_error(archive_)));
}

// Whatever was open before is discarded, unsaved changes included, even if the new archive then
// fails to open.
bool TZipArchive::Open(const QString& path, TMode mode, const QByteArray& password)
{
    Discard();
    path_ = path;
    password_ = password;
    // A separate password for AES entries does not carry over to the next archive. While it is
    // empty, ReadWinZipAes() uses password_.
    aesPassword_.clear();
    passwordConfirmed_ = false;
    readOnly_ = mode == TMode::Read;
    lastError_.clear();
    int flags = 0;
    switch (mode) {
    case TMode::Read:
        flags = ZIP_RDONLY;
        break;
    case TMode::Change:
        break;
    case TMode::Create:
        // With ZIP_TRUNCATE libzip ignores what an existing archive holds and starts from an empty
        // one.
        flags = ZIP_CREATE | ZIP_TRUNCATE;
        break;
    case TMode::OpenOrCreate:
        flags = ZIP_CREATE;
        break;
    }
    // Said plainly here: libzip's answer for a folder is less clear, and a
    // FIFO in the archive's place would hang libzip in open().
    const QFileInfo info(path);
    if ((mode == TMode::Read || mode == TMode::Change) && !info.isFile())
        return Fail(QStringLiteral("Не удалось открыть zip-архив \"%1\"").arg(path), ZIP_ER_NOENT);
    if (mode == TMode::OpenOrCreate && info.exists() && !info.isFile()) {
        lastError_ = QStringLiteral("Не удалось открыть zip-архив \"%1\": это не обычный файл").arg(path);
        return false;
    }
    if (mode == TMode::Read) {
        int error = 0;
        // Reading needs no source of our own. The other modes open through one, and source_ lets
        // Close() ask it why writing to the disk failed.
        archive_ = zip_open(QFile::encodeName(path).constData(), flags, &error);
        if (!archive_)
            return Fail(QStringLiteral("Не удалось открыть zip-архив \"%1\"").arg(path), error);
    } else {
        // What a rewrite of an archive here left when it was killed.
        RemoveStaleTemporaryFiles(info.absolutePath(), false);
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = NewArchiveFileSource(path, &source_, &error);
        if (source) {
            archive_ = zip_open_from_source(source, flags, &error);
            // zip_open_from_source takes the source over only when it succeeds; after a failure it
            // is still ours to free.
            if (!archive_)
                zip_source_free(source);
        }
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        if (!archive_) {
            // It was filled in together with the source, which is gone by now.
            source_ = nullptr;
            return Fail(QStringLiteral("Не удалось открыть zip-архив \"%1\"").arg(path), code);
        }
    }
    if (!password_.isEmpty() && zip_set_default_password(archive_, password_.constData()) != 0)
        return FailWithArchiveError(QStringLiteral("Не удалось задать пароль к zip-архиву \"%1\"").arg(path));
    return true;
}

// Lists the entries as they stand in this session, additions and deletions included.
// TZipEntry::index is libzip's index and not the place in the list: after deleting index 1 of
// three entries, the list holds indexes 0 and 2.
QList<TZipEntry> TZipArchive::Entries()
{
    QList<TZipEntry> entries;
    if (!archive_)
        return entries;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0)
            continue; // deleted in this session
        const QByteArray raw = st.name ? QByteArray(st.name) : QByteArray();
        // libzip gives no access to the flag bits; in strict mode it leaves a
        // name untouched exactly when the UTF-8 flag is set (otherwise it
        // converts from CP437, which changes every byte above 0x7F).
        const char* strict = zip_get_name(archive_, zip_uint64_t(i), ZIP_FL_ENC_STRICT);
        // A pure ASCII name also comes back unchanged and so counts as UTF-8 here, flag or no
        // flag. That does no harm, as its bytes read the same either way.
        const bool utf8Flag = strict && raw == QByteArray(strict);
        TZipEntry entry;
        entry.index = i;
        entry.name = NormalizeEntryName(DecodeEntryName(raw, utf8Flag, legacyCodePage_));
        entry.path = EntryPathPart(entry.name);
        entry.fileName = EntryFileName(entry.name);
        // libzip marks which fields it knows. One without its mark is not copied, and the entry
        // keeps its default.
        if (st.valid & ZIP_STAT_MTIME)
            entry.modified = QDateTime::fromSecsSinceEpoch(qint64(st.mtime));
        if (st.valid & ZIP_STAT_SIZE)
            entry.size = qint64(st.size);
        if (st.valid & ZIP_STAT_COMP_SIZE)
            entry.compressedSize = qint64(st.comp_size);
        entry.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (entry.encrypted)
            entry.encryptionMethod = st.encryption_method;
        entries << entry;
    }
    return entries;
}

// Compares normalized names without regard to case and returns the first match in index order.
// Without an open archive the count is 0 and nothing is found.
std::optional<TZipEntry> TZipArchive::Find(const QString& name)
{
    const QString wanted = NormalizeEntryName(name);
    const zip_int64_t count = archive_ ? zip_get_num_entries(archive_, 0) : 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        // Names alone first: a full entry states the size of each file added
        // in this session, which made every add cost a pass over them all.
        const char* rawName = zip_get_name(archive_, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!rawName)
            continue; // deleted in this session
        // A copy of the name, because the comparison below turns its slashes round in place:
        // "Inj/A.txt" becomes "Inj\A.txt" and then equals "inj\a.txt".
        QByteArray raw(rawName);
        if (std::all_of(raw.cbegin(), raw.cend(), [](char c) { return uchar(c) < 0x80; })) {
            // Plain ASCII reads the same in every code page.
            if (QLatin1StringView(raw.replace('/', '\\')).compare(wanted, Qt::CaseInsensitive) != 0)
                continue;
        } else {
            const char* strict = zip_get_name(archive_, zip_uint64_t(i), ZIP_FL_ENC_STRICT);
            const bool utf8Flag = strict && raw == QByteArray(strict);
            if (NormalizeEntryName(DecodeEntryName(raw, utf8Flag, legacyCodePage_)).compare(wanted, Qt::CaseInsensitive) != 0)
                continue;
        }
        // The full list is built only after a name has matched. It is searched by index, since
        // deleted entries leave gaps and i need not be the place in the list.
        for (const TZipEntry& entry : Entries())
            if (entry.index == i)
                return entry;
    }
    return std::nullopt;
}

QList<TZipEntry> TZipArchive::FindByMask(const QString& mask)
{
    QList<TZipEntry> found;
    for (const TZipEntry& entry : Entries())
        if (MatchesMask(entry.name, mask))
            found << entry;
    return found;
}

// The common path of the extracting methods. The sink receives the content in order, block by
// block, and before the checksum at the entry's end has been compared. What it received counts
// only if this returns true; after false the caller has to throw it away.
template <typename Sink>
bool TZipArchive::ReadEntry(const TZipEntry& entry, qint64 limit, Sink&& sink)
{
    const QString what = QStringLiteral("Не удалось распаковать \"%1\" из zip-архива \"%2\"").arg(OneLine(entry.name), path_);
    passwordRefused_ = false;
    if (!archive_)
        return Fail(what, ZIP_ER_INVAL);
    // Tests the stated size. Since the lambda below stops data that exceeds that size, the limit
    // holds for the real data as well.
    if (entry.size > limit) {
        lastError_ = what + QStringLiteral(": запись больше допустимого размера (%1 байт при пределе %2)").arg(entry.size).arg(limit);
        return false;
    }
    // Entries up to 1 MiB are exempt from the ratio test. The division is whole: 10 MiB from 10
    // KiB gives 1024. qMax keeps a compressed size of 0 from dividing by zero.
    if (entry.size > (1 << 20) && entry.size / qMax<qint64>(entry.compressedSize, 1) > limits_.maxRatio) {
        lastError_ = what + QStringLiteral(": недопустимая степень сжатия записи (%1 байт из %2), архив повреждён или составлен злонамеренно")
                                .arg(entry.size)
                                .arg(entry.compressedSize);
        return false;
    }
    qint64 total = 0;
    const auto take = [&](const char* data, qint64 size) {
        // Counted before the test, so the block that crosses the stated size is not passed on. For
        // an entry of 100 bytes read in blocks of 64, the sink gets the first block; the second
        // makes the total 128 and ends the reading.
        total += size;
        // Stops a zip bomb: data beyond the stated size is never written.
        if (total > entry.size) {
            lastError_ = what + QStringLiteral(": распакованные данные больше размера, указанного в архиве (%1 байт); "
                                               "распаковка остановлена, архив повреждён или составлен злонамеренно")
                                    .arg(entry.size);
            return false;
        }
        if (!sink(data, size)) {
            lastError_ = what + QStringLiteral(": ошибка записи");
            return false;
        }
        return true;
    };
    const int status = ReadData(entry, take, RawChunkSize, ChunkSize, true);
    // A negative status means the lambda refused a block, and it has already put the reason into
    // lastError_.
    if (status < 0)
        return false;
    if (status > 0)
        return FailReading(what, entry, status);
    // The lambda catches too much data; this catches too little.
    if (total != entry.size) {
        lastError_ = what + QStringLiteral(": распаковано %1 байт вместо %2, архив повреждён").arg(total).arg(entry.size);
        return false;
    }
    // The entry came out whole, so the password is right for this kind of encryption. Later
    // failures are then reported as damage without probing other entries.
    if (entry.encryptionMethod == ZIP_EM_TRAD_PKWARE)
        passwordConfirmed_ = true;
    return true;
}

// Tells whether the entry can bypass libzip's decryption, and fills st for the caller. All the
// conditions matter, because st is everything ReadEncryptedDeflate() and the unpacking queue learn
// about the entry. The archive has to be open.
bool TZipArchive::DecryptsItself(const TZipEntry& entry, zip_stat_t& st)
{
    zip_stat_init(&st);
    return !password_.isEmpty() && zip_stat_index(archive_, zip_uint64_t(entry.index), 0, &st) == 0
        && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method == ZIP_EM_TRAD_PKWARE
        && (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE && (st.valid & ZIP_STAT_CRC)
        && (st.valid & ZIP_STAT_MTIME);
}

// Picks the decoder for an entry and feeds its content to take. Returns 0 at the end of the entry,
// -1 when take refused a block, and otherwise a positive libzip code. All the routes keep to this,
// so the callers need not know which one was used.
template <typename Take>
int TZipArchive::ReadData(const TZipEntry& entry, Take&& take, qint64 decryptedChunk, qint64 libzipChunk, bool ahead)
{
    if (ahead && ahead_ && ahead_->Has(entry.index)) {
        const TInflateQueue::TResult result = ahead_->Take(entry.index);
        // Data unpacked before a failure is handed over first and the status returned after it,
        // just as when reading directly.
        if (!result.data.isEmpty() && !take(result.data.constData(), qint64(result.data.size())))
            return -1;
        return result.status;
    }
    readFailure_.clear();
    // libzip reads WinZip AES, but fails AE-2 entries on their CRC of 0.
    if (const std::optional<int> keyLength = TWinZipAesEntry::KeyLength(entry.encryptionMethod))
        return ReadWinZipAes(entry, *keyLength, take, libzipChunk);
    zip_stat_t st;
    return DecryptsItself(entry, st) ? ReadEncryptedDeflate(archive_, st, password_, decryptedChunk, take)
                                     : ReadThroughLibzip(entry, take, libzipChunk);
}

// Maps the reader's results to ReadData()'s codes. A refused password returns its own code with
// readFailure_ left empty, so it is reported as a password error. Other failures put their text
// into readFailure_, and ZIP_ER_INCONS only makes the status positive.
int TZipArchive::ReadWinZipAes(const TZipEntry& entry, int keyLength, const TDataSink& take, qint64 chunk)
{
    const QByteArray& password = aesPassword_.isEmpty() ? password_ : aesPassword_;
    if (password.isEmpty())
        return ZIP_ER_NOPASSWD;
    TWinZipAesEntry aes(archive_, entry.index, keyLength, password);
    switch (aes.Open()) {
    case TWinZipAesEntry::TOpen::Opened:
        break;
    case TWinZipAesEntry::TOpen::WrongPassword:
        return ZIP_ER_WRONGPASSWD;
    case TWinZipAesEntry::TOpen::Failed:
        readFailure_ = aes.Error();
        return ZIP_ER_INCONS;
    }
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = aes.Read(buffer.data(), buffer.size());
        if (got < 0) {
            readFailure_ = aes.Error();
            return ZIP_ER_INCONS;
        }
        // Read() gives 0 only after the authentication code matched. The blocks already passed to
        // take were not verified until now.
        if (got == 0)
            return 0;
        if (!take(buffer.constData(), got))
            return -1;
    }
}

int TZipArchive::ReadThroughLibzip(const TZipEntry& entry, const TDataSink& take, qint64 chunk)
{
    // A failed opening leaves its error in the archive, whereas a failed read leaves it in the
    // file handle. The two returns below therefore ask different objects.
    TZipFilePtr file(zip_fopen_index_encrypted(archive_, zip_uint64_t(entry.index), 0,
                                               password_.isEmpty() ? nullptr : password_.constData()));
    if (!file)
        return zip_error_code_zip(zip_get_error(archive_));
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), zip_uint64_t(buffer.size()));
        if (got < 0)
            return zip_error_code_zip(zip_file_get_error(file.get()));
        if (got == 0)
            return 0;
        if (!take(buffer.constData(), qint64(got)))
            return -1;
    }
}

// Unpacks the whole entry and throws the data away, so its end checks are made too. This is slower
// than CheckPassword(), which stops after the first block.
bool TZipArchive::PasswordOpens(const TZipEntry& entry)
{
    return ReadEntry(entry, limits_.maxFileEntry, [](const char*, qint64) { return true; });
}

TZipArchive::TPasswordCheck TZipArchive::CheckPassword(const TZipEntry& entry)
{
    if (!entry.encrypted)
        return TPasswordCheck::Opens;
    const QString what = QStringLiteral("Не удалось распаковать \"%1\" из zip-архива \"%2\"").arg(OneLine(entry.name), path_);
    if (!archive_) {
        Fail(what, ZIP_ER_INVAL);
        return TPasswordCheck::Damaged;
    }
    const int status = ProbeEntry(entry);
    // -1 means the probe had seen enough and stopped; 0 means that a short entry was read to its
    // end. Both show that the password opens the entry.
    if (status <= 0)
        return TPasswordCheck::Opens;
    // Called for its verdict as much as for its message: it sets the two flags read below.
    FailReading(what, entry, status);
    if (passwordRefused_)
        return TPasswordCheck::WrongPassword;
    return passwordInDoubt_ ? TPasswordCheck::WrongPasswordOrDamaged : TPasswordCheck::Damaged;
}

int TZipArchive::ProbeEntry(const TZipEntry& entry)
{
    // The first block read is enough; stopping there is the answer "opens".
    qint64 seen = 0;
    // An entry of 10000 bytes yields a block of 4096, seen is no longer below ProbeSize, and
    // reading stops with -1. One of 100 bytes asks for more, reaches its end, and so has its
    // checksum compared as well.
    const auto firstBlock = [&seen](const char*, qint64 size) {
        seen += size;
        return seen < ProbeSize;
    };
    // The last argument keeps the probe away from entries unpacked ahead.
    return ReadData(entry, firstBlock, ProbeSize, ProbeSize, false);
}

// Probes the other entries with traditional encryption in index order until one gives a clear
// answer. If there are none, or all of them fail as this one did, the question stays open.
TZipArchive::TPasswordCheck TZipArchive::AskOtherEntries(const TZipEntry& failed)
{
    for (const TZipEntry& other : Entries()) {
        if (other.index == failed.index || other.encryptionMethod != ZIP_EM_TRAD_PKWARE)
            continue;
        // ProbeEntry() and not CheckPassword(), which would go through FailReading() and come back
        // here for each damaged entry.
        const int status = ProbeEntry(other);
        if (status <= 0) {
            // Remembered, so that the next damaged entry does not set off another round.
            passwordConfirmed_ = true;
            return TPasswordCheck::Opens;
        }
        if (status == ZIP_ER_WRONGPASSWD)
            return TPasswordCheck::WrongPassword;
        // It let the password pass too and failed: ask the next one.
    }
    return TPasswordCheck::WrongPasswordOrDamaged;
}

// data is filled on success only. After a failure it is empty, whatever it held before.
bool TZipArchive::ExtractToMemory(const TZipEntry& entry, QByteArray& data)
{
    data.clear();
    QByteArray result;
    // The stated size comes from the archive and may be absurd, so the memory set aside for it is
    // capped at the limit.
    result.reserve(qMin(entry.size, limits_.maxMemoryEntry));
    if (!ReadEntry(entry, limits_.maxMemoryEntry, [&result](const char* p, qint64 n) {
            result.append(p, n);
            return true;
        }))
        return false;
    data = std::move(result);
    return true;
}

// A short write counts as a failure and ends the reading. What was written before it stays in the
// device.
bool TZipArchive::ExtractToDevice(const TZipEntry& entry, QIODevice& out)
{
    return ReadEntry(entry, limits_.maxFileEntry, [&out](const char* p, qint64 n) { return out.write(p, n) == n; });
}

// Starts unpacking small entries in the background; ReadData() picks up the results later. It
// needs an archive opened for reading, because the queue gets the file's path and would not see
// changes made in this session. Entries that do not qualify are simply read in the ordinary way.
void TZipArchive::UnpackAhead(const QList<TZipEntry>& entries)
{
    if (!archive_ || !readOnly_)
        return;
    std::vector<zip_stat_t> small;
    for (const TZipEntry& entry : entries) {
        zip_stat_t st;
        if (entry.size <= AheadMaxEntry && DecryptsItself(entry, st))
            small.push_back(st);
    }
    ahead_.reset();
    // A single entry gains nothing from working ahead, so the queue starts at two.
    if (small.size() > 1)
        ahead_ = std::make_unique<TInflateQueue>(path_, password_, small, TDeflateQueue::DefaultThreads(), AheadWindow);
}

bool TZipArchive::ExtractToSink(const TZipEntry& entry, const std::function<bool(const char*, qint64)>& sink)
{
    return ReadEntry(entry, limits_.maxFileEntry, sink);
}

bool TZipArchive::ExtractToFile(const TZipEntry& entry, const QString& target)
{
    TDurableFile out(target);
    if (!out.Open(TDurableFile::TFolders::Create)) {
        lastError_ = out.Error();
        return false;
    }
    if (!ReadEntry(entry, limits_.maxFileEntry, [&out](const char* p, qint64 n) { return out.Write(p, n); })) {
        // Empty when the reading failed rather than the writing; otherwise it adds the cause to
        // the plain "write error" from ReadEntry().
        if (!out.Error().isEmpty())
            lastError_ += QStringLiteral(": ") + out.Error();
        return false;
    }
    if (entry.modified.isValid())
        out.SetModified(entry.modified);
    // Reached only after ReadEntry() has confirmed that exactly entry.size bytes were unpacked, so
    // the same number can be given here as the expected length.
    if (!out.Commit(entry.size)) {
        lastError_ = out.Error();
        return false;
    }
    return true;
}

// The name is checked against the folder before anything is created, then the folders are made,
// then the file is written. writtenPath is filled in before the last two steps, so its value does
// not prove success; the return value does.
bool TZipArchive::ExtractIntoFolder(const TZipEntry& entry, const QString& folder, QString* writtenPath)
{
    const QString target = SafeExtractPath(folder, entry.name);
    if (target.isEmpty()) {
        lastError_ = QStringLiteral("Запись \"%1\" zip-архива \"%2\" не извлечена: %3")
                         .arg(OneLine(entry.name), path_, UnsafeNameReason(folder, entry.name));
        return false;
    }
    if (writtenPath)
        *writtenPath = target;
    if (const QString why = MakeFoldersBeneath(folder, target, entry.IsFolder()); !why.isEmpty()) {
        lastError_ = QStringLiteral("Запись \"%1\" zip-архива \"%2\" не извлечена: %3").arg(OneLine(entry.name), path_, why);
        return false;
    }
    if (entry.IsFolder())
        return true;
    return ExtractToFile(entry, target);
}

// Takes over entrySource in every case. Until zip_source_function succeeds it is deleted directly;
// after that it goes with the libzip source, and once zip_file_add succeeds the archive owns both.
bool TZipArchive::AddSource(const QString& name, TEntrySource* entrySource, const QDateTime& modified)
{
    const QString what = QStringLiteral("Не удалось добавить \"%1\" в zip-архив \"%2\"").arg(name, path_);
    zip_source* source = zip_source_function(archive_, &TEntrySource::Callback, entrySource);
    if (!source) {
        delete entrySource;
        return FailWithArchiveError(what);
    }
    // Windows peers see "Inj\A.txt" and "inj/a.txt" as one file: replace it.
    if (const auto existing = Find(name); existing && zip_delete(archive_, zip_uint64_t(existing->index)) != 0) {
        zip_source_free(source);
        return FailWithArchiveError(what);
    }
    // The CP437 flag makes libzip store the bytes as given and without the UTF-8 mark, even when
    // they are in another legacy code page.
    const TEncodedEntryName encoded = EncodeEntryName(name, legacyCodePage_);
    const zip_flags_t nameFlags = encoded.utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
    const zip_int64_t index = zip_file_add(archive_, encoded.bytes.constData(), source, nameFlags | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        return FailWithArchiveError(what);
    }
    entrySource->SetIndex(index);
    // As the peers' Windows tools mark their entries: made on a FAT file
    // system, an archived file. Tools on Linux then read "\\" as the folder
    // separator and the names as OEM text rather than as Unix bytes.
    if (zip_file_set_external_attributes(archive_, zip_uint64_t(index), 0, ZIP_OPSYS_DOS, kDosArchiveAttribute) != 0)
        return FailWithArchiveError(what);
    // Has to be the moment the source's own time was made from, or the check byte of an encrypted
    // entry would not fit the header. Both callers pass one stamp to the two places.
    const TDosDateTime stamp = ToDosDateTime(modified);
    // Level 1 is the fastest Deflate. Asking for the method a queued file already has lets libzip
    // copy its stream instead of packing it again.
    if (zip_set_file_compression(archive_, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) != 0
        || zip_file_set_dostime(archive_, zip_uint64_t(index), stamp.time, stamp.date, 0) != 0)
        return FailWithArchiveError(what);
    if (!password_.isEmpty()
        && zip_file_set_encryption(archive_, zip_uint64_t(index), ZIP_EM_TRAD_PKWARE, password_.constData()) != 0)
        return FailWithArchiveError(what);
    return true;
}

// The bytes stay with the source until Close() or Discard(). An invalid date is replaced by the
// current time.
bool TZipArchive::AddFromMemory(const QString& name, const QByteArray& data, const QDateTime& modified)
{
    if (!archive_)
        return Fail(QStringLiteral("Не удалось добавить \"%1\" в zip-архив").arg(name), ZIP_ER_INVAL);
    const QDateTime stamp = modified.isValid() ? modified : QDateTime::currentDateTime();
    return AddSource(name, new TEntrySource(data, SourceTime(stamp)), stamp);
}

// Only the path is kept now. The content is read during Close(), so the file has to stay in place
// and unchanged until then.
bool TZipArchive::AddFromFile(const QString& name, const QString& filePath, const QDateTime& modified)
{
    const QString what = QStringLiteral("Не удалось добавить файл \"%1\" в zip-архив \"%2\"").arg(filePath, path_);
    if (!archive_)
        return Fail(what, ZIP_ER_INVAL);
    const QFileInfo info(filePath);
    if (!info.isFile()) {
        lastError_ = what + QStringLiteral(": файл не найден");
        return false;
    }
    const QDateTime stamp = modified.isValid() ? modified : info.lastModified();
    return AddSource(name, new TEntrySource(filePath, SourceTime(stamp), fileSources_), stamp);
}

// The entry disappears from the file at Close() only. The other entries keep their indexes, so
// lists fetched earlier can still be used for them.
bool TZipArchive::Delete(const TZipEntry& entry)
{
    if (!archive_ || zip_delete(archive_, zip_uint64_t(entry.index)) != 0)
        return archive_ ? FailWithArchiveError(QStringLiteral("Не удалось удалить \"%1\" из zip-архива \"%2\"").arg(OneLine(entry.name), path_))
                        : Fail(QStringLiteral("Не удалось удалить \"%1\" из zip-архива").arg(OneLine(entry.name)), ZIP_ER_INVAL);
    return true;
}

// Gives each file source a slot in a new queue, or returns null when no files were added. The
// caller has to keep the queue alive until libzip has freed the sources.
std::unique_ptr<TDeflateQueue> TZipArchive::DeflateAhead()
{
    if (fileSources_.empty())
        return nullptr;
    // zip_close writes the entries in index order; the queue works ahead in it.
    std::sort(fileSources_.begin(), fileSources_.end(),
              [](const TEntrySource* a, const TEntrySource* b) { return a->Index() < b->Index(); });
    QStringList paths;
    for (const TEntrySource* source : fileSources_)
        paths << source->FilePath();
    const int threads = TDeflateQueue::DefaultThreads();
    auto queue = std::make_unique<TDeflateQueue>(paths, QFileInfo(path_).absolutePath(), threads, 2 * threads);
    // paths was built from the same sorted list, so position i is the right slot for source i.
    for (size_t i = 0; i < fileSources_.size(); ++i)
        fileSources_[i]->DeflateAhead(queue.get(), int(i));
    return queue;
}

// Saves the changes and ends the session, whether saving succeeds or not: after false the changes
// are gone and the archive has to be opened again. With nothing open it returns true.
bool TZipArchive::Close()
{
    ahead_.reset();
    if (!archive_)
        return true;
    // The files are deflated on worker threads while zip_close writes the
    // entries before them, so that it only encrypts and copies. The queue
    // goes after the sources, which zip_close or zip_discard free.
    const std::unique_ptr<TDeflateQueue> queue = DeflateAhead();
    const bool saved = zip_close(archive_) == 0;
    if (!saved) {
        QString what = QStringLiteral("Не удалось сохранить zip-архив \"%1\"").arg(path_);
        if (const QString failed = queue ? queue->FirstFailure() : QString(); !failed.isEmpty())
            what += QStringLiteral(": не удалось прочитать файл \"%1\"").arg(failed);
        // Both reasons are collected before zip_discard, which frees the archive and the source
        // they are read from.
        FailWithArchiveError(what);
        // The reason the disk gave (a full disk, a short write).
        if (const QString written = ArchiveWriteError(source_); !written.isEmpty())
            lastError_ += QStringLiteral(": ") + written;
        zip_discard(archive_);
    }
    archive_ = nullptr;
    source_ = nullptr;
    return saved;
}

// Drops the archive without writing. lastError_ stays as it is, so an earlier failure can still be
// reported afterwards.
void TZipArchive::Discard()
{
    ahead_.reset();
    if (archive_)
        zip_discard(archive_);
    archive_ = nullptr;
    source_ = nullptr;
}

// Encryption works on bytes, so a password with letters outside ASCII opens an archive only in the
// code page it was packed with.
QByteArray ZipPasswordBytes(const QString& password, const QByteArray& codePage)
{
    return EncodeText(password, codePage);
}
