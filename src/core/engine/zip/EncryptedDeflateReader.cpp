/*
 * Turns the raw bytes of a deflated entry under the traditional encryption into plain data.
 * ReadEncryptedDeflate opens the entry undecrypted and pushes it chunk by chunk through Feed,
 * which decrypts in place, sets the 12 header bytes aside for the password check and inflates the
 * rest into a reused 256 KiB buffer for the sink. Cipher keys, inflate state and running CRC carry
 * over between calls, so chunks must come in stream order, with Finish after the last.
 */
#include "core/engine/zip/EncryptedDeflateReader.h"

#include <zip.h>

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

namespace {
constexpr qsizetype OutputSize = 256 << 10;
} // namespace

TEncryptedDeflateReader::TEncryptedDeflateReader(const QByteArray& password, quint32 crc, quint16 dosTime)
    : cipher_(password), expectedCrc_(crc), dosTime_(dosTime), out_(OutputSize, Qt::Uninitialized)
{
    // Negative window bits select raw Deflate, since zip entries carry no zlib header or trailer.
    // A failure here is kept in streamReady_ and reported by Feed.
    streamReady_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    crc_ = quint32(crc32(0, nullptr, 0));
}

TEncryptedDeflateReader::~TEncryptedDeflateReader()
{
    if (streamReady_)
        inflateEnd(&stream_);
}

int TEncryptedDeflateReader::Feed(char* data, qint64 size, const TSink& sink)
{
    if (!streamReady_)
        return ZIP_ER_MEMORY;
    cipher_.Decrypt(data, size);
    // The header may be spread over several calls: chunks of 5 and then 20 bytes give 5 and 7 to
    // the header and leave 13 for inflate.
    if (headerFill_ < TTraditionalCipher::HeaderSize) {
        const int taken = int(std::min<qint64>(size, TTraditionalCipher::HeaderSize - headerFill_));
        std::memcpy(header_ + headerFill_, data, size_t(taken));
        headerFill_ += taken;
        data += taken;
        size -= taken;
        if (headerFill_ == TTraditionalCipher::HeaderSize) {
            const quint8 check = quint8(header_[TTraditionalCipher::HeaderSize - 1]);
            // With two accepted values a wrong password can still pass by chance; it then shows up
            // as broken Deflate data or as a CRC mismatch in Finish.
            if (check != quint8(expectedCrc_ >> 24) && check != quint8(dosTime_ >> 8))
                return ZIP_ER_WRONGPASSWD;
        }
    }
    // Bytes after the end of the Deflate stream are not part of the data.
    while (size > 0 && !ended_) {
        // zlib counts input in a 32-bit uInt, so larger chunks go in by slices of at most 1 GiB.
        const uInt slice = uInt(std::min<qint64>(size, 1 << 30));
        stream_.next_in = reinterpret_cast<Bytef*>(data);
        stream_.avail_in = slice;
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
            stream_.avail_out = uInt(out_.size());
            const int status = inflate(&stream_, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return ZIP_ER_COMPRESSED_DATA;
            const qint64 produced = out_.size() - qint64(stream_.avail_out);
            if (produced > 0) {
                crc_ = quint32(crc32(crc_, reinterpret_cast<const Bytef*>(out_.constData()), uInt(produced)));
                if (!sink(out_.constData(), produced))
                    return -1;
            }
            if (status == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            // No output and no progress only means that zlib wants more input. This happens when
            // the previous round filled the buffer exactly while using up the input, so it is not
            // a failure.
            if (status == Z_BUF_ERROR && produced == 0)
                break;
        } while (stream_.avail_in > 0 || stream_.avail_out == 0);
        data += slice - stream_.avail_in;
        size -= slice - stream_.avail_in;
        if (!ended_ && stream_.avail_in > 0)
            return ZIP_ER_COMPRESSED_DATA;
    }
    return 0;
}

int TEncryptedDeflateReader::Finish() const
{
    if (!ended_)
        return ZIP_ER_COMPRESSED_DATA;
    return crc_ == expectedCrc_ ? 0 : ZIP_ER_CRC;
}

int ReadEncryptedDeflate(zip* archive, const struct zip_stat& st, const QByteArray& password, qint64 chunk,
                         const TEncryptedDeflateReader::TSink& take)
{
    // The raw bytes of the entry, encryption header first.
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive, st.index, ZIP_FL_ENCRYPTED),
                                                                 zip_fclose);
    if (!file)
        return zip_error_code_zip(zip_get_error(archive));
    // The check byte may be the high byte of the entry's DOS time, which
    // libzip states as a local time_t.
    tm local {};
    const time_t mtime = st.mtime;
    localtime_r(&mtime, &local);
    // Hours sit in bits 11-15, minutes in 5-10, half seconds below: 13:45:30 gives 0x6DAF, of
    // which Feed compares only the high byte 0x6D.
    const quint16 dosTime = quint16((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec >> 1));
    TEncryptedDeflateReader reader(password, st.crc, dosTime);
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), zip_uint64_t(buffer.size()));
        if (got < 0)
            return zip_error_code_zip(zip_file_get_error(file.get()));
        if (got == 0)
            return reader.Finish();
        if (const int status = reader.Feed(buffer.data(), qint64(got), take); status != 0)
            return status;
    }
}
