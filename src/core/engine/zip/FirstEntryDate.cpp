/*
 * Walks the local headers of a zip file from its first byte, for the date of the first entry or
 * for the names of the entries that can be reached. ReadHeader consumes the 30 fixed bytes and
 * leaves the file at the name; the name walk then reads that and seeks over the extra field, the
 * data and a possible data descriptor to the next header.
 */
#include "core/engine/zip/FirstEntryDate.h"

#include "core/engine/zip/DosDateTime.h"
#include "core/engine/zip/ZipEntryName.h"
#include "platform/RegularFile.h"

#include <QFile>

namespace {

constexpr int LocalHeaderSize = 30;
constexpr quint32 LocalHeaderSignature = 0x04034b50;
constexpr quint16 DataDescriptorFlag = 1u << 3;
constexpr quint32 DataDescriptorSignature = 0x08074b50;
constexpr quint16 Utf8NameFlag = 1u << 11;

quint16 Word(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint16(u[0] | (u[1] << 8));
}

quint32 DoubleWord(const char* p)
{
    // Zip numbers are little-endian: the bytes 50 4B 03 04 give the words 0x4B50 and 0x0403, hence
    // 0x04034B50.
    return quint32(Word(p)) | (quint32(Word(p + 2)) << 16);
}

struct TLocalHeader {
    quint16 flags = 0;
    TDosDateTime modified;
    quint32 compressedSize = 0;
    quint16 nameLength = 0;
    quint16 extraLength = 0;
};

bool ReadHeader(QFile& file, TLocalHeader& header)
{
    char raw[LocalHeaderSize];
    // The signature test also ends the name walk normally, at the first record that is not a local
    // header, such as the central directory.
    if (file.read(raw, LocalHeaderSize) != LocalHeaderSize || DoubleWord(raw) != LocalHeaderSignature)
        return false;
    header.flags = Word(raw + 6);
    header.modified.time = Word(raw + 10);
    header.modified.date = Word(raw + 12);
    header.compressedSize = DoubleWord(raw + 18);
    header.nameLength = Word(raw + 26);
    header.extraLength = Word(raw + 28);
    return true;
}

} // namespace

QDateTime ReadFirstEntryDate(const QString& zipPath)
{
    QFile file;
    QString error;
    TLocalHeader header;
    if (!OpenRegularFile(file, zipPath, error) || !ReadHeader(file, header))
        return {};
    return FromDosDateTime(header.modified);
}

QStringList ReadLocalEntryNames(const QString& zipPath)
{
    QStringList names;
    QFile file;
    QString error;
    if (!OpenRegularFile(file, zipPath, error))
        return names;
    TLocalHeader header;
    while (ReadHeader(file, header)) {
        const QByteArray raw = file.read(header.nameLength);
        if (raw.size() != header.nameLength)
            break;
        names << NormalizeEntryName(DecodeEntryName(raw, header.flags & Utf8NameFlag));
        // Sizes of 0xFFFFFFFF live in a zip64 extra field, and a writer that
        // streams leaves them 0 and puts them behind the data: the walk stops.
        if (header.compressedSize == 0xFFFFFFFFu || ((header.flags & DataDescriptorFlag) && header.compressedSize == 0))
            break;
        // The position is already behind the name: an 8-byte name at the file's start, no extra
        // field and 100 data bytes give 38 + 0 + 100 = 138. The size is compared separately
        // because a seek beyond the end need not fail.
        const qint64 next = file.pos() + header.extraLength + qint64(header.compressedSize);
        if (next > file.size() || !file.seek(next))
            break;
        if (header.flags & DataDescriptorFlag) {
            // CRC and both sizes, with or without their own signature.
            char signature[4];
            // Peeking leaves the position alone; the descriptor is 12 bytes, or 16 with its
            // signature.
            const bool hasSignature = file.peek(signature, 4) == 4 && DoubleWord(signature) == DataDescriptorSignature;
            if (!file.seek(next + (hasSignature ? 16 : 12)))
                break;
        }
    }
    return names;
}
