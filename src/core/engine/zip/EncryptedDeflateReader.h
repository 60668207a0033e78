#pragma once

#include "core/engine/zip/TraditionalCipher.h"

#include <QByteArray>

#include <functional>
#include <zlib.h>

struct zip;
struct zip_stat;

// Unpacks an entry that is deflated and under the traditional encryption from
// its raw bytes as the archive holds them (the encryption header first):
// checks the header's check byte, decrypts, inflates and compares the
// checksum at the end, as libzip's own reading of such an entry does, only
// faster (TTraditionalCipher).
class TEncryptedDeflateReader {
public:
    using TSink = std::function<bool(const char* data, qint64 size)>;

    // crc and dosTime are the entry's: the check byte is the checksum's
    // high byte, or the time's where the entry has a data descriptor; either
    // is accepted, as libzip and unzip do.
    TEncryptedDeflateReader(const QByteArray& password, quint32 crc, quint16 dosTime);
    ~TEncryptedDeflateReader();
    TEncryptedDeflateReader(const TEncryptedDeflateReader&) = delete;
    TEncryptedDeflateReader& operator=(const TEncryptedDeflateReader&) = delete;

    // Takes the next raw bytes (decrypted in place) and hands the unpacked
    // data to sink. Gives 0, a libzip error code (ZIP_ER_WRONGPASSWD,
    // ZIP_ER_COMPRESSED_DATA), or -1 when the sink refused.
    int Feed(char* data, qint64 size, const TSink& sink);
    // After the last raw byte: 0 when the stream is complete and its
    // checksum right, else ZIP_ER_COMPRESSED_DATA or ZIP_ER_CRC.
    int Finish() const;

private:
    TTraditionalCipher cipher_;
    quint32 expectedCrc_;
    quint16 dosTime_;
    char header_[TTraditionalCipher::HeaderSize];
    int headerFill_ = 0;
    z_stream stream_{};
    bool streamReady_ = false;
    bool ended_ = false;
    quint32 crc_ = 0;
    QByteArray out_;
};

// Reads the entry that st describes (deflated under the traditional
// encryption) from archive into take, chunk raw bytes at a time. Gives 0
// when all of it was read and checked, -1 when take refused, else a libzip
// error code.
int ReadEncryptedDeflate(zip* archive, const struct zip_stat& st, const QByteArray& password, qint64 chunk,
                         const TEncryptedDeflateReader::TSink& take);
