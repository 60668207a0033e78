#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <optional>

// A file written under a short hidden temporary name in its target's folder
// and renamed over the target only when every byte is known to be on the
// disk: each write is checked, the file is fsynced, its size on disk compared
// with what was written, and it is closed before the rename. A full disk, a
// short write or a crash therefore leaves the old target as it was and never
// an empty or truncated one.
//
// The temporary name (TemporaryFileName) says which machine and process
// write it, and is some twenty-five bytes whatever the target's name, so a
// target name of 255 bytes still has one; it is held under an advisory lock
// while it is written. RemoveStaleTemporaryFiles recognises the ones a killed
// process left. A file not put in place is removed when the object goes. A target
// that exists keeps its permissions.
class TDurableFile {
public:
    explicit TDurableFile(const QString& target);
    ~TDurableFile();
    TDurableFile(const TDurableFile&) = delete;
    TDurableFile& operator=(const TDurableFile&) = delete;

    enum class TFolders { MustExist, Create };
    // Creates the temporary file; with Create, the target's missing folders
    // first. A target whose file name holds a control character is refused.
    bool Open(TFolders folders = TFolders::MustExist);
    // The open temporary file, for calls on its descriptor (write-back
    // hints). Bytes go through Write: what reaches the file otherwise fails
    // the size check.
    QFile& Device() { return file_; }
    // Every byte or false (a short write is a failure, with its reason).
    bool Write(const char* data, qint64 size);
    bool Write(const QByteArray& data) { return Write(data.constData(), data.size()); }
    // Moves where the next Write goes, for formats that fill in a header
    // once the data behind it is written; the size check then expects the
    // furthest byte written.
    bool Seek(qint64 offset);
    qint64 Position() const { return position_; }
    qint64 Size() const { return written_; }
    // The last-modification time the target gets.
    void SetModified(const QDateTime& modified) { modified_ = modified; }

    // Complete() then PutInPlace(): the one call for a single file.
    // expectedSize, when given, is the size the file must have (a copy's
    // source, a download the server announced).
    bool Commit(std::optional<qint64> expectedSize = std::nullopt);

    // For many files at once: Complete(false) each, flush their file system
    // with FlushFileSystemOf (one wait instead of one per file), then
    // PutInPlace(false) each and flush again. Complete checks the size and
    // closes the file; with sync it is fsynced first. PutInPlace renames it
    // over the target and, with syncFolder, makes the rename durable.
    bool Complete(bool sync, std::optional<qint64> expectedSize = std::nullopt);
    bool PutInPlace(bool syncFolder = true);
    // Drops the temporary file; the target stays as it was.
    void Discard();

    QString Target() const { return target_; }
    QString TemporaryPath() const { return temporary_; }
    // The Russian reason of the last failure, naming the target.
    QString Error() const { return error_; }

private:
    bool Fail(const QString& what, int error);

    QString target_;
    QString temporary_;
    QFile file_;
    QDateTime modified_;
    qint64 written_ = 0;   // the furthest byte
    qint64 position_ = 0;
    bool completed_ = false;
    bool writeFailed_ = false;
    QString error_;
};

// Flushes the file system that holds path to the disk; false with errno set
// when the kernel reports a write error there.
bool FlushFileSystemOf(const QString& path);

// True when the file name (the last part of path) holds a control character,
// a name no file of this program may have.
bool HasControlCharacter(const QString& name);

// ".qv" + four characters of this machine + the process id + "." + unique +
// ".part", all in lower-case base 36 but the separators.
QString TemporaryFileName(qint64 pid, const QString& unique);

// Removes the temporary files of TDurableFile that no live process writes any
// more (killed during a copy or an extraction), and those of the program's
// earlier versions (".<name>.<random>.part"), and unfinished dumps (the
// temporary name followed by ".zip"), in folder and, with subfolders,
// below it. Files of this process, of other live processes and locked ones
// stay; another machine's (a shared folder) go only after a day untouched.
// Gives the number removed.
int RemoveStaleTemporaryFiles(const QString& folder, bool subfolders);
