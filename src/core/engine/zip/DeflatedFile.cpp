#include "engine/zip/DeflatedFile.h"

#include <QFile>

#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr qint64 ChunkSize = 256 * 1024;

struct TDeflateStream {
    z_stream z{};
    bool ready = false;

    // The parameters libzip gives zlib, so the stream is the one it would write.
    TDeflateStream() { ready = deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~TDeflateStream()
    {
        if (ready)
            deflateEnd(&z);
    }
    TDeflateStream(const TDeflateStream&) = delete;
    TDeflateStream& operator=(const TDeflateStream&) = delete;
};

} // namespace

bool TDeflatedFile::Fail(int code, int systemError)
{
    errorCode_ = code;
    systemError_ = systemError;
    Drop();
    return false;
}

bool TDeflatedFile::Emit(const char* data, qint64 size, const QString& scratchFolder)
{
    dataSize_ += size;
    if (!scratch_.IsOpen() && memory_.size() + size <= MemoryLimit) {
        memory_.append(data, size);
        return true;
    }
    if (!scratch_.IsOpen()) {
        if (!scratch_.Create(scratchFolder))
            return Fail(ZIP_ER_TMPOPEN, errno);
        if (!scratch_.Write(memory_.constData(), memory_.size()))
            return Fail(ZIP_ER_WRITE, errno);
        memory_ = QByteArray();
    }
    if (!scratch_.Write(data, size))
        return Fail(ZIP_ER_WRITE, errno);
    return true;
}

bool TDeflatedFile::Deflate(const QString& path, const QString& scratchFolder, const std::atomic<bool>& cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Fail(ZIP_ER_OPEN, errno ? errno : ENOENT);
    TDeflateStream stream;
    if (!stream.ready)
        return Fail(ZIP_ER_MEMORY, 0);
    QByteArray in(ChunkSize, Qt::Uninitialized);
    QByteArray out(ChunkSize, Qt::Uninitialized);
    uLong crc = crc32(0, nullptr, 0);
    int filledReads = 0;
    for (;;) {
        if (cancel.load(std::memory_order_relaxed))
            return Fail(ZIP_ER_CANCELLED, 0);
        const qint64 got = file.read(in.data(), ChunkSize);
        if (got < 0)
            return Fail(ZIP_ER_READ, errno);
        if (got > 0) {
            ++filledReads;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(in.constData()), uInt(got));
            size_ += got;
        }
        const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.z.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.z.avail_in = uInt(got);
        int result = Z_OK;
        do {
            stream.z.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.z.avail_out = uInt(ChunkSize);
            result = deflate(&stream.z, flush);
            if (result == Z_STREAM_ERROR)
                return Fail(ZIP_ER_ZLIB, 0);
            if (!Emit(out.constData(), ChunkSize - stream.z.avail_out, scratchFolder))
                return false;
        } while (stream.z.avail_out == 0);
        if (flush == Z_FINISH) {
            if (result != Z_STREAM_END)
                return Fail(ZIP_ER_ZLIB, 0);
            break;
        }
    }
    crc_ = quint32(crc);
    // The one chunk read is still in the buffer.
    if (filledReads <= 1 && dataSize_ >= size_) {
        Drop();
        memory_ = in.left(size_);
        dataSize_ = size_;
        stored_ = true;
    }
    return true;
}

bool TDeflatedFile::Rewind()
{
    position_ = 0;
    return !scratch_.IsOpen() || scratch_.Rewind();
}

qint64 TDeflatedFile::Read(char* data, qint64 size)
{
    if (scratch_.IsOpen())
        return scratch_.Read(data, size);
    const qint64 n = qMin(size, memory_.size() - position_);
    std::memcpy(data, memory_.constData() + position_, size_t(n));
    position_ += n;
    return n;
}

void TDeflatedFile::Drop()
{
    memory_ = QByteArray();
    position_ = 0;
    scratch_.Close();
}
