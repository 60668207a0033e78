#pragma once

#include "core/engine/zip/ScratchFile.h"

#include <QByteArray>
#include <QString>

#include <atomic>

class QFile;

// A file deflated ahead of the archive's save, as a zip entry holds it: the
// raw Deflate stream at the fastest level with the file's checksum and size.
// The stream stays in memory while it is small and goes to a scratch file in
// the given folder beyond that, so memory does not follow the file's size.
// A small file that Deflate does not shrink is kept as it is (Stored()), to be
// written the way libzip writes such a file itself.
class TDeflatedFile {
public:
    // Compressed data kept in memory before it moves to a scratch file.
    static constexpr qint64 MemoryLimit = 256 << 10;

    // A file from this size on is cut into pieces that helper threads deflate
    // side by side, each going on from the window of data before it.
    static constexpr qint64 PiecedFrom = 1 << 20;
    static constexpr qint64 PieceSize = 256 << 10;

    // Reads the whole file on this thread and up to helpers - 1 more;
    // cancel is looked at between chunks. On failure ErrorCode() is a libzip
    // error code and SystemError() the errno.
    bool Deflate(const QString& path, const QString& scratchFolder, const std::atomic<bool>& cancel, int helpers = 1);
    int ErrorCode() const { return errorCode_; }
    int SystemError() const { return systemError_; }

    bool Stored() const { return stored_; }
    quint32 Crc() const { return crc_; }
    qint64 Size() const { return size_; }
    qint64 DataSize() const { return dataSize_; }

    // Reading the data back, from its start.
    bool Rewind();
    // Bytes read, 0 at the end, -1 on an error.
    qint64 Read(char* data, qint64 size);
    // Frees the data; the checksum and sizes stay.
    void Drop();

private:
    bool DeflateAsOneStream(QFile& file, const QString& scratchFolder, const std::atomic<bool>& cancel);
    bool DeflateInPieces(QFile& file, const QString& scratchFolder, const std::atomic<bool>& cancel, int helpers);
    bool Fail(int code, int systemError);
    bool Emit(const char* data, qint64 size, const QString& scratchFolder);

    int errorCode_ = 0;
    int systemError_ = 0;
    bool stored_ = false;
    quint32 crc_ = 0;
    qint64 size_ = 0;
    qint64 dataSize_ = 0;
    QByteArray memory_;
    qint64 position_ = 0;
    TScratchFile scratch_;
};
