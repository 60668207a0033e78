#include "core/engine/zip/DeflatedFile.h"

#include "platform/RegularFile.h"

#include <QFile>

#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr qint64 ChunkSize = 256 * 1024;
// What Deflate looks back over.
constexpr qint64 Window = 32 * 1024;

// Owns one zlib compressor. The negative window bits ask for raw Deflate without the zlib header
// and trailer. It is not copied because zlib's inner state points back to its z_stream.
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

// Returns false so that callers can fail in one statement. The system error arrives as a value,
// taken before Drop closes the scratch file and perhaps changes errno.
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
    // Once the scratch file is open everything goes there, even if it would fit in memory, or the
    // order of the bytes would be lost.
    if (!scratch_.IsOpen() && memory_.size() + size <= MemoryLimit) {
        memory_.append(data, size);
        return true;
    }
    if (!scratch_.IsOpen()) {
        if (!scratch_.Create(scratchFolder))
            return Fail(ZIP_ER_TMPOPEN, errno);
        // What memory holds comes before the new data, so it is written first.
        if (!scratch_.Write(memory_.constData(), memory_.size()))
            return Fail(ZIP_ER_WRITE, errno);
        memory_ = QByteArray();
    }
    if (!scratch_.Write(data, size))
        return Fail(ZIP_ER_WRITE, errno);
    return true;
}

bool TDeflatedFile::Deflate(const QString& path, const QString& scratchFolder, const std::atomic<bool>& cancel,
                            int helpers)
{
    // Files to add lie where others put them: a FIFO there must not hang the save.
    QFile file;
    QString error;
    if (!OpenRegularFile(file, path, error, QIODevice::Unbuffered))
        return Fail(ZIP_ER_OPEN, errno ? errno : ENOENT);
    if (helpers > 1 && file.size() >= PiecedFrom)
        return DeflateInPieces(file, scratchFolder, cancel, helpers);
    return DeflateAsOneStream(file, scratchFolder, cancel);
}

bool TDeflatedFile::DeflateAsOneStream(QFile& file, const QString& scratchFolder, const std::atomic<bool>& cancel)
{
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
        // The end shows as a read of 0 bytes, so Z_FINISH comes with no input of its own. An empty
        // file passes through here once.
        const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.z.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.z.avail_in = uInt(got);
        int result = Z_OK;
        // A full output buffer may mean that zlib holds more, so it is called again until some
        // room is left over.
        do {
            stream.z.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.z.avail_out = uInt(ChunkSize);
            result = deflate(&stream.z, flush);
            // Z_BUF_ERROR is let through: it comes when the output had filled exactly and the
            // extra call finds nothing to do.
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
        // Data that did not shrink is kept as it was: "hello" deflates to 7 bytes, so its 5 are
        // stored. This works for a single filled read because the final read of 0 bytes leaves the
        // buffer alone; after a second one the first chunk would be gone.
        Drop();
        memory_ = in.left(size_);
        dataSize_ = size_;
        stored_ = true;
    }
    return true;
}

namespace {

// The input buffer is made once and refilled each round, so just the first size bytes of it count.
struct TPiece {
    QByteArray in;
    qint64 size = 0;
    QByteArray out;
    uLong crc = 0;
    bool ok = false;
};

bool ReadPiece(QFile& file, TPiece& piece)
{
    piece.size = 0;
    // A read may return less than asked, so it is repeated until the piece is full.
    // DeflateInPieces relies on this: a short piece means the end of the file.
    while (piece.size < TDeflatedFile::PieceSize) {
        const qint64 got = file.read(piece.in.data() + piece.size, TDeflatedFile::PieceSize - piece.size);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        piece.size += got;
    }
    return true;
}

// One piece as a stream of its own that goes on from the data before it (the
// dictionary) and ends on a byte boundary, so that the pieces joined are one
// Deflate stream.
void DeflatePiece(TPiece& piece, const QByteArray& dictionary)
{
    piece.ok = false;
    piece.crc = crc32(0, reinterpret_cast<const Bytef*>(piece.in.constData()), uInt(piece.size));
    TDeflateStream stream;
    if (!stream.ready
        || (!dictionary.isEmpty()
            && deflateSetDictionary(&stream.z, reinterpret_cast<const Bytef*>(dictionary.constData()), uInt(dictionary.size()))
                   != Z_OK))
        return;
    // deflateBound reckons with a single Z_FINISH call; the 64 bytes more leave room for the
    // marker that a sync flush adds.
    piece.out.resize(qsizetype(deflateBound(&stream.z, uLong(piece.size))) + 64);
    stream.z.next_in = reinterpret_cast<Bytef*>(piece.in.data());
    stream.z.avail_in = uInt(piece.size);
    stream.z.next_out = reinterpret_cast<Bytef*>(piece.out.data());
    stream.z.avail_out = uInt(piece.out.size());
    // Output filled to the last byte counts as a failure, since part of the flush might still be
    // held back.
    if (deflate(&stream.z, Z_SYNC_FLUSH) != Z_OK || stream.z.avail_in != 0 || stream.z.avail_out == 0)
        return;
    piece.out.truncate(piece.out.size() - qsizetype(stream.z.avail_out));
    piece.ok = true;
}

} // namespace

bool TDeflatedFile::DeflateInPieces(QFile& file, const QString& scratchFolder, const std::atomic<bool>& cancel,
                                    int helpers)
{
    // Sized once and not grown afterwards, because the threads hold references to its elements.
    std::vector<TPiece> pieces(static_cast<size_t>(helpers));
    for (TPiece& piece : pieces)
        piece.in.resize(PieceSize);
    QByteArray dictionary;
    uLong crc = crc32(0, nullptr, 0);
    for (bool end = false; !end;) {
        if (cancel.load(std::memory_order_relaxed))
            return Fail(ZIP_ER_CANCELLED, 0);
        size_t filled = 0;
        while (filled < pieces.size() && !end) {
            TPiece& piece = pieces[filled];
            if (!ReadPiece(file, piece))
                return Fail(ZIP_ER_READ, errno);
            // A file that ends exactly on a piece border gives a last piece of 0 bytes, which ends
            // the loop without being counted: 2 full pieces with 4 helpers leave filled at 2.
            end = piece.size < PieceSize;
            if (piece.size > 0)
                ++filled;
        }
        std::vector<std::thread> threads;
        for (size_t i = 1; i < filled; ++i) {
            // The dictionary is the input before this piece, not its compressed form, so the
            // pieces need not wait for each other. The piece before is full, since only the last
            // one read can be short.
            const QByteArray before = pieces[i - 1].in.mid(pieces[i - 1].size - Window, Window);
            // A thread that cannot be had leaves its piece to this one.
            try {
                threads.emplace_back([&piece = pieces[i], before] { DeflatePiece(piece, before); });
            } catch (const std::system_error&) {
                DeflatePiece(pieces[i], before);
            }
        }
        // This thread takes the first piece, whose dictionary is the tail of the round before; 4
        // helpers thus start 3 threads.
        if (filled > 0)
            DeflatePiece(pieces[0], dictionary);
        // Joined before any result is looked at: the returns below would otherwise destroy running
        // threads, which ends the program.
        for (std::thread& thread : threads)
            thread.join();
        for (size_t i = 0; i < filled; ++i) {
            TPiece& piece = pieces[i];
            if (!piece.ok)
                return Fail(ZIP_ER_ZLIB, 0);
            // Each piece's checksum started from zero, so joining them needs the length of the
            // piece and the order of the file.
            crc = crc32_combine(crc, piece.crc, z_off_t(piece.size));
            size_ += piece.size;
            if (!Emit(piece.out.constData(), piece.out.size(), scratchFolder))
                return false;
        }
        if (filled > 0) {
            const TPiece& last = pieces[filled - 1];
            // Saved before the next round overwrites the buffers. A last piece of 100000 bytes
            // would give those from 67232 on.
            dictionary = last.in.mid(qMax<qint64>(0, last.size - Window), qMin<qint64>(last.size, Window));
        }
    }
    // The last block: empty, final, with the fixed codes.
    static const char finalBlock[] = {0x03, 0x00};
    // The pieces end in blocks not marked as last, so without this a reader would expect more
    // data.
    if (!Emit(finalBlock, sizeof finalBlock, scratchFolder))
        return false;
    crc_ = quint32(crc);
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
    // At the end of the data, or after Drop, this is 0.
    const qint64 n = qMin(size, memory_.size() - position_);
    std::memcpy(data, memory_.constData() + position_, size_t(n));
    position_ += n;
    return n;
}

// The checksum, sizes and error code stay, so they can still be asked for when the data is gone.
void TDeflatedFile::Drop()
{
    memory_ = QByteArray();
    position_ = 0;
    scratch_.Close();
}
