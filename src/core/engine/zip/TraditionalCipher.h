#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>

// The traditional PKWARE encryption of zip entries, decrypting side: three
// keys stirred by the password and then by every plain byte. A table-driven
// CRC step per byte, where libzip calls zlib's crc32() twice per byte, makes
// decryption several times faster.
class TTraditionalCipher {
public:
    // Length of the encryption header in front of an entry's data.
    static constexpr int HeaderSize = 12;

    explicit TTraditionalCipher(const QByteArray& password);

    // Decrypts in place.
    void Decrypt(char* data, qint64 size);

private:
    void Update(quint8 plain)
    {
        keys_[0] = Table()[(keys_[0] ^ plain) & 0xff] ^ (keys_[0] >> 8);
        keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
        keys_[2] = Table()[(keys_[2] ^ (keys_[1] >> 24)) & 0xff] ^ (keys_[2] >> 8);
    }
    static const std::array<quint32, 256>& Table();

    quint32 keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};
