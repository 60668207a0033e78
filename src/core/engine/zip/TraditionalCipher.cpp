/*
 * Derives the cipher's three keys from the password and then decrypts a byte stream in place. The
 * keys depend on every earlier plain byte, so data must be passed once, in order and without gaps,
 * though it may be cut anywhere.
 */
#include "core/engine/zip/TraditionalCipher.h"

const std::array<quint32, 256>& TTraditionalCipher::Table()
{
    // The CRC-32 table (polynomial 0xEDB88320) the key schedule steps with.
    static constexpr std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

TTraditionalCipher::TTraditionalCipher(const QByteArray& password)
{
    for (const char c : password)
        Update(quint8(c));
}

void TTraditionalCipher::Decrypt(char* data, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        const quint32 t = (keys_[2] | 2) & 0xffff;
        const quint8 plain = quint8(data[i]) ^ quint8((t * (t ^ 1)) >> 8);
        // The keys advance with the decrypted byte, not the stored one.
        Update(plain);
        data[i] = char(plain);
    }
}
