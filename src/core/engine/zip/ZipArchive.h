#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct zip;
struct zip_source;
struct zip_stat;
class TArchiveFileSource;
class TEntrySource;
class TDeflateQueue;
class TInflateQueue;
class QIODevice;

// One entry of an archive as the program sees it.
struct TZipEntry {
    qint64 index = -1;
    QString name;     // stored name in the Windows form: "Inj\docs\a.txt"
    QString path;     // its folder part with the trailing "\": "Inj\docs\"
    QString fileName; // "a.txt"
    QDateTime modified;
    qint64 size = 0; // uncompressed, as the archive states it
    qint64 compressedSize = 0;
    bool encrypted = false;
    // libzip's encryption method (ZIP_EM_*), 0 for none.
    quint16 encryptionMethod = 0;

    bool IsFolder() const { return name.endsWith(u'\\'); }
};

// A zip archive on libzip: reading, changing or creating, with Deflate and the
// traditional PKWARE password encryption that Windows peers and 1C use.
//
// Changes are written only by Close(): libzip writes a temporary file beside
// the archive and renames it into place, so a failed Close() or an object
// destroyed without Close() leaves the original archive as it was.
// Every failing call gives false and leaves a Russian text in LastError(),
// followed by libzip's own text in brackets.
class TZipArchive {
public:
    enum class TMode {
        Read,         // existing archive, read only
        Change,       // existing archive, read and change
        Create,       // new archive; replaces an existing file on Close()
        OpenOrCreate, // change an existing archive or start a new one
    };

    // Limits for extraction: an entry that inflates beyond the size it states
    // is cut off at that size; these bound what is accepted at all.
    struct TLimits {
        qint64 maxMemoryEntry = 256ll << 20; // ExtractToMemory
        qint64 maxFileEntry = 16ll << 30;    // ExtractToFile
        // Deflate cannot exceed about 1032:1; a higher stated ratio is a lie.
        qint64 maxRatio = 1100;
    };

    TZipArchive();
    ~TZipArchive();
    TZipArchive(const TZipArchive&) = delete;
    TZipArchive& operator=(const TZipArchive&) = delete;

    // The password as bytes (see ZipPasswordBytes); empty: none.
    bool Open(const QString& path, TMode mode, const QByteArray& password = {});
    bool IsOpen() const { return archive_ != nullptr; }
    QString Path() const { return path_; }
    QString LastError() const { return lastError_; }
    // The last failure was the password's (wrong, or none given).
    bool PasswordRefused() const { return passwordRefused_; }

    // WinZip AES takes its key from the password as UTF-8 (7-Zip and WinZip
    // do so), the traditional encryption from the peer's code page; empty:
    // the password of Open for both.
    void SetAesPassword(const QByteArray& utf8) { aesPassword_ = utf8; }
    // Code page of names without the UTF-8 flag (ZipEntryName.h).
    void SetLegacyNameCodePage(const QByteArray& codePage) { legacyCodePage_ = codePage; }
    void SetLimits(const TLimits& limits) { limits_ = limits; }

    QList<TZipEntry> Entries();
    // Letter case ignored, "\" and "/" alike.
    std::optional<TZipEntry> Find(const QString& name);
    // Entries whose stored name matches the mask (MatchesMask).
    QList<TZipEntry> FindByMask(const QString& mask);

    // True when the archive's password opens the entry: the entry is read
    // through and its checksum compared, since the one check byte of the
    // traditional encryption lets one wrong password in 256 pass.
    bool PasswordOpens(const TZipEntry& entry);
    // Tells whether the password opens the entry without reading it through.
    // The check byte of the traditional encryption refuses all but one wrong
    // password in 256, so data that fails after it is damage or one of those
    // passwords: the archive's other entries under the traditional encryption
    // tell which (one that opens confirms the password, one whose check byte
    // refuses it refutes it); with none to tell, WrongPasswordOrDamaged. The
    // reason is in LastError(). WinZip AES has a check of two bytes, and its
    // authentication code at the end of the extraction catches damage.
    // An entry that is not encrypted always opens.
    enum class TPasswordCheck { Opens, WrongPassword, Damaged, WrongPasswordOrDamaged };
    TPasswordCheck CheckPassword(const TZipEntry& entry);
    bool ExtractToMemory(const TZipEntry& entry, QByteArray& data);
    // Streams the entry into out, which is open for writing; on failure out
    // holds whatever came before it.
    bool ExtractToDevice(const TZipEntry& entry, QIODevice& out);
    // Prepares the extraction of many entries in this order from an archive
    // opened for reading: the small ones deflated under the traditional
    // encryption are unpacked ahead on worker threads (TInflateQueue) while
    // the caller writes out the ones before.
    void UnpackAhead(const QList<TZipEntry>& entries);
    // Streams the entry to sink in pieces; a sink that gives false stops it.
    bool ExtractToSink(const TZipEntry& entry, const std::function<bool(const char* data, qint64 size)>& sink);
    // Streams into a temporary file beside target and renames it into place
    // only when complete, so target is never left truncated. Missing folders
    // are created; the file gets the entry's date-time.
    bool ExtractToFile(const TZipEntry& entry, const QString& target);
    // ExtractToFile to the place the entry's name gives inside folder; names
    // that would leave it (SafeExtractPath) are refused.
    bool ExtractIntoFolder(const TZipEntry& entry, const QString& folder, QString* writtenPath = nullptr);

    // Adds an entry, replacing one of the same name (letter case and "\" or
    // "/" aside); Deflate at the fastest level, encrypted when the archive has
    // a password. AddFromFile reads the file at Close(), which deflates the
    // files on a few worker threads while it writes the archive.
    // An invalid modified means "now" (memory) or the file's own date (file).
    bool AddFromMemory(const QString& name, const QByteArray& data, const QDateTime& modified = {});
    bool AddFromFile(const QString& name, const QString& filePath, const QDateTime& modified = {});
    bool Delete(const TZipEntry& entry);

    // Writes the changes. On failure the original stays and the archive is
    // closed. An archive left without entries is removed, as libzip does.
    bool Close();
    // Drops the changes and closes.
    void Discard();

private:
    template <typename Sink>
    bool ReadEntry(const TZipEntry& entry, qint64 limit, Sink&& sink);
    // Reads an entry's data into take: 0 when all of it was read and
    // checked, -1 when take refused, else a libzip error code. An entry
    // deflated under the traditional encryption is decrypted here
    // (ReadEncryptedDeflate), every other one by libzip; chunk: the bytes
    // read at once.
    using TDataSink = std::function<bool(const char* data, qint64 size)>;
    int ReadThroughLibzip(const TZipEntry& entry, const TDataSink& take, qint64 chunk);
    // A WinZip AES entry; its own failures leave their reason in readFailure_.
    int ReadWinZipAes(const TZipEntry& entry, int keyLength, const TDataSink& take, qint64 chunk);
    // Whether the layer decrypts the entry itself; fills st.
    bool DecryptsItself(const TZipEntry& entry, struct zip_stat& st);
    // ahead: the entry's result may come from the queue of UnpackAhead.
    template <typename Take>
    int ReadData(const TZipEntry& entry, Take&& take, qint64 decryptedChunk, qint64 libzipChunk, bool ahead);
    bool AddSource(const QString& name, TEntrySource* source, const QDateTime& modified);
    bool Fail(const QString& text, int zipError);
    // A failure while an entry's data is read.
    bool FailReading(const QString& text, const TZipEntry& entry, int zipError);
    // Data of the entry that fails after its check byte let the password pass
    // may mean a wrong password: no entry has confirmed it yet, and the
    // entry's check is the traditional encryption's one byte.
    bool PasswordInDoubt(const TZipEntry& entry) const;
    // Asks the other entries under the traditional encryption about the password.
    TPasswordCheck AskOtherEntries(const TZipEntry& failed);
    // Reads the entry's first block only: 0 or -1 when it opens.
    int ProbeEntry(const TZipEntry& entry);
    bool FailWithArchiveError(const QString& text);
    std::unique_ptr<TDeflateQueue> DeflateAhead();

    zip* archive_ = nullptr;
    // The archive file as a rewrite sees it; libzip owns it, none when read only.
    TArchiveFileSource* source_ = nullptr;
    QString path_;
    QByteArray password_;
    QByteArray aesPassword_;
    QByteArray legacyCodePage_ = "CP866";
    TLimits limits_;
    QString lastError_;
    bool passwordRefused_ = false;
    // An entry under the traditional encryption has opened with the password.
    bool passwordConfirmed_ = false;
    // The last failure may be damage or a wrong password, no entry could tell.
    bool passwordInDoubt_ = false;
    // Why the last read of an entry failed, where libzip's code does not say it.
    QString readFailure_;
    // The sources of AddFromFile that libzip still holds.
    std::vector<TEntrySource*> fileSources_;
    bool readOnly_ = false;
    std::unique_ptr<TInflateQueue> ahead_;
};

// The zip password as the bytes a Windows peer uses: the text in the program's
// CodePage (CP1251 by default).
QByteArray ZipPasswordBytes(const QString& password, const QByteArray& codePage);
