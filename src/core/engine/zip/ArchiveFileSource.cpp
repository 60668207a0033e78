#include "core/engine/zip/ArchiveFileSource.h"

#include "platform/DurableFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Has to be created with new, because ZIP_SOURCE_FREE ends in "delete this".
class TArchiveFileSource {
public:
    explicit TArchiveFileSource(const QString& path) : path_(path) { zip_error_init(&error_); }
    ~TArchiveFileSource()
    {
        CloseReading();
        zip_error_fini(&error_);
    }
    TArchiveFileSource(const TArchiveFileSource&) = delete;
    TArchiveFileSource& operator=(const TArchiveFileSource&) = delete;

    QString WriteError() const { return writeError_; }

    // Static because libzip calls a plain C function; self is the object given to
    // zip_source_function_create.
    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<TArchiveFileSource*>(self)->Handle(data, length, command);
    }

private:
    // The -1 tells libzip that the command failed; the details wait in error_ until it asks for
    // them.
    zip_int64_t Failed(int zipError, int systemError)
    {
        zip_error_set(&error_, zipError, systemError);
        return -1;
    }

    zip_int64_t WriteFailed(int zipError)
    {
        // The text is copied now because a rollback destroys out_, while ArchiveWriteError may be
        // asked later.
        writeError_ = out_ ? out_->Error() : QString();
        return Failed(zipError, errno ? errno : EIO);
    }

    void CloseReading()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // Marks the descriptor as closed, so that a repeated call does not close a number that may
        // since belong to another file.
        fd_ = -1;
    }

    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            // libzip goes by this list, so a command added to the switch belongs here too. The -1
            // ends the list.
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                ZIP_SOURCE_REMOVE, -1);
        case ZIP_SOURCE_STAT: {
            // libzip takes "no such file" (ZIP_ER_READ with ENOENT) as an archive to create.
            struct stat info {};
            // With the file open, the descriptor is asked rather than the path, so the answer
            // describes the file being read even if another has taken its name.
            const int result = fd_ >= 0 ? ::fstat(fd_, &info) : ::stat(QFile::encodeName(path_).constData(), &info);
            if (result != 0)
                return Failed(ZIP_ER_READ, errno);
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->size = zip_uint64_t(info.st_size);
            st->mtime = info.st_mtime;
            // libzip takes from the structure just the fields flagged as valid.
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN: {
            CloseReading();
            // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the S_ISREG check
            // then turns it away.
            fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            struct stat info {};
            if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
                // Saved first, since close may change errno.
                const int error = errno;
                CloseReading();
                return Failed(ZIP_ER_OPEN, error);
            }
            if (!S_ISREG(info.st_mode)) {
                CloseReading();
                return Failed(ZIP_ER_OPEN, EINVAL);
            }
            size_ = zip_uint64_t(info.st_size);
            offset_ = 0;
            return 0;
        }
        case ZIP_SOURCE_READ: {
            for (;;) {
                // pread leaves the descriptor's own position alone, so offset_ is the sole reading
                // position. A short read is passed on as it is, and 0 means the end.
                const ssize_t n = ::pread(fd_, data, size_t(length), off_t(offset_));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return Failed(ZIP_ER_READ, errno);
                offset_ += zip_uint64_t(n);
                return n;
            }
        }
        case ZIP_SOURCE_SEEK: {
            // Resolves SEEK_SET, SEEK_CUR or SEEK_END and sets error_ when the target lies outside
            // the file. With size 100 and offset 40, -10 from the current position gives 30 and
            // -22 from the end gives 78.
            const zip_int64_t offset = zip_source_seek_compute_offset(offset_, size_, data, length, &error_);
            if (offset < 0)
                return -1;
            offset_ = zip_uint64_t(offset);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return zip_int64_t(offset_);
        case ZIP_SOURCE_CLOSE:
            CloseReading();
            return 0;
        case ZIP_SOURCE_BEGIN_WRITE:
            // The reason of an earlier failed write must not be reported for this one.
            writeError_.clear();
            out_ = std::make_unique<TDurableFile>(path_);
            if (!out_->Open())
                return WriteFailed(ZIP_ER_TMPOPEN);
            return 0;
        case ZIP_SOURCE_WRITE:
            if (!out_ || !out_->Write(static_cast<const char*>(data), qint64(length)))
                return WriteFailed(ZIP_ER_WRITE);
            return zip_int64_t(length);
        case ZIP_SOURCE_SEEK_WRITE: {
            if (!out_)
                return Failed(ZIP_ER_INTERNAL, 0);
            // The same arithmetic as for reading, but on the position and present size of the new
            // file.
            const zip_int64_t offset = zip_source_seek_compute_offset(zip_uint64_t(out_->Position()),
                                                                      zip_uint64_t(out_->Size()), data, length, &error_);
            if (offset < 0)
                return -1;
            if (!out_->Seek(offset))
                return WriteFailed(ZIP_ER_SEEK);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return out_ ? zip_int64_t(out_->Position()) : Failed(ZIP_ER_INTERNAL, 0);
        case ZIP_SOURCE_COMMIT_WRITE:
            // Every byte on the disk and its size checked before the rename.
            if (!out_ || !out_->Commit())
                return WriteFailed(ZIP_ER_WRITE);
            // Reached only after a successful commit. After a failed one out_ stays until a
            // rollback, a new write or the destructor drops it.
            out_.reset();
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            out_.reset();
            return 0;
        case ZIP_SOURCE_REMOVE:
            // A file that is already gone is what was wanted, so ENOENT is no failure.
            if (::unlink(QFile::encodeName(path_).constData()) != 0 && errno != ENOENT)
                return Failed(ZIP_ER_REMOVE, errno);
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_FREE:
            delete this;
            return 0;
        default:
            return Failed(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    QString path_;
    int fd_ = -1;
    zip_uint64_t size_ = 0;
    zip_uint64_t offset_ = 0;
    std::unique_ptr<TDurableFile> out_;
    QString writeError_;
    zip_error_t error_;
};

zip_source_t* NewArchiveFileSource(const QString& path, TArchiveFileSource** context, zip_error_t* error)
{
    auto* source = new TArchiveFileSource(path);
    zip_source_t* created = zip_source_function_create(&TArchiveFileSource::Callback, source, error);
    if (!created) {
        // Without a created source there is nobody to send ZIP_SOURCE_FREE, so the object is
        // deleted here, and *context is left untouched.
        delete source;
        return nullptr;
    }
    *context = source;
    return created;
}

QString ArchiveWriteError(const TArchiveFileSource* context)
{
    return context ? context->WriteError() : QString();
}
