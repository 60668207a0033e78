#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

struct zip;

// Reads an entry encrypted with WinZip AES (AE-1 and AE-2, which 7-Zip and
// WinZip write) from its stored bytes: the key and the password check from
// the password and the salt (PBKDF2-HMAC-SHA1), AES in counter mode, then
// Deflate or stored data. libzip checks the CRC of an AE-2 entry, which is
// 0 by design, and so fails every such entry of 20 bytes or more; here the
// authentication code at the entry's end is the check, and the CRC only
// where the entry carries one (AE-1).
class TWinZipAesEntry {
public:
    // The AES key length in bytes of libzip's encryption method; none for
    // an entry that is not WinZip AES.
    static std::optional<int> KeyLength(quint16 encryptionMethod);

    TWinZipAesEntry(zip* archive, qint64 index, int keyLength, const QByteArray& password);
    ~TWinZipAesEntry();
    TWinZipAesEntry(const TWinZipAesEntry&) = delete;
    TWinZipAesEntry& operator=(const TWinZipAesEntry&) = delete;

    enum class TOpen { Opened, WrongPassword, Failed };
    TOpen Open();
    // Up to size bytes of the entry's content; 0 at its end, once the
    // authentication code (and an AE-1 entry's CRC) matched; -1 on failure,
    // with Error().
    qint64 Read(char* out, qint64 size);
    // The Russian reason of the last failure.
    QString Error() const { return error_; }

private:
    struct TState;
    bool FillInput();
    qint64 Finish();
    qint64 Fail(const QString& reason);

    std::unique_ptr<TState> state_;
    QString error_;
};
