/*
 * Reads one WinZip AES entry from its stored form: salt, password check, encrypted data,
 * authentication code. Open must succeed before Read; it derives the keys and prepares cipher, MAC
 * and, for Deflate, the inflater. Read then pulls pieces through FillInput, which authenticates
 * and decrypts them, and copies or inflates them for the caller. Finish compares the code and CRC
 * after the last piece, so data handed out earlier is confirmed only when Read returns 0.
 */
#include "core/engine/zip/WinZipAesEntry.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>

namespace {

constexpr int kIterations = 1000;
constexpr int kCheckBytes = 2;
constexpr int kAuthenticationBytes = 10;
constexpr int kBlock = 16;
constexpr qint64 kPiece = 64 * 1024;

struct TZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct TCipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct TMacFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// ECB serves here as the bare block function for the counter mode built in Decrypt: WinZip counts
// little-endian, while OpenSSL's own CTR mode counts big-endian. The default case stands for
// 32-byte keys.
const EVP_CIPHER* EcbCipher(int keyLength)
{
    switch (keyLength) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    default: return EVP_aes_256_ecb();
    }
}

} // namespace

// All that must survive between Read calls. The raw handle stands at the first unread stored byte
// throughout, so the salt, check bytes, data and code have to be read in exactly that order.
struct TWinZipAesEntry::TState {
    zip* archive = nullptr;
    qint64 index = -1;
    int keyLength = 0;
    QByteArray password;
    std::unique_ptr<zip_file_t, TZipFileCloser> raw;
    std::unique_ptr<EVP_CIPHER_CTX, TCipherFree> cipher;
    std::unique_ptr<EVP_MAC_CTX, TMacFree> mac;
    quint16 method = ZIP_CM_STORE;
    // Zero means that there is no CRC to compare.
    quint32 expectedCrc = 0;
    quint32 crc = 0;
    qint64 dataLeft = 0;             // encrypted bytes still to read
    unsigned char counter[kBlock] = {};
    unsigned char stream[kBlock] = {};
    // A full count marks the key stream as used up, which makes the first decrypted byte produce a
    // block.
    int streamUsed = kBlock;
    QByteArray input;                // decrypted, still compressed
    qsizetype inputAt = 0;
    z_stream inflater{};
    bool inflating = false;
    bool streamEnded = false;
    bool ended = false;

    ~TState()
    {
        if (inflating)
            inflateEnd(&inflater);
    }

    // Reads exactly size bytes of the stored stream.
    bool ReadRaw(char* out, qint64 size)
    {
        // zip_fread may give less than asked for; an end before size bytes counts as a failure,
        // like an error.
        while (size > 0) {
            const zip_int64_t got = zip_fread(raw.get(), out, zip_uint64_t(size));
            if (got <= 0)
                return false;
            out += got;
            size -= got;
        }
        return true;
    }

    // AES-CTR as WinZip defines it: a little-endian counter from 1.
    void Decrypt(unsigned char* data, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i) {
            if (streamUsed == kBlock) {
                // Adds one with carry from the lowest byte: FF 00 becomes 00 01. The increment
                // comes before the encryption, so the zeroed counter gives 1 for the first block.
                for (int b = 0; b < kBlock && ++counter[b] == 0; ++b) {
                }
                int produced = 0;
                EVP_EncryptUpdate(cipher.get(), stream, &produced, counter, kBlock);
                streamUsed = 0;
            }
            // Unused key stream stays for the next call, so pieces need not be multiples of 16
            // bytes.
            data[i] ^= stream[streamUsed++];
        }
    }
};

std::optional<int> TWinZipAesEntry::KeyLength(quint16 encryptionMethod)
{
    switch (encryptionMethod) {
    case ZIP_EM_AES_128: return 16;
    case ZIP_EM_AES_192: return 24;
    case ZIP_EM_AES_256: return 32;
    default: return std::nullopt;
    }
}

TWinZipAesEntry::TWinZipAesEntry(zip* archive, qint64 index, int keyLength, const QByteArray& password)
    : state_(std::make_unique<TState>())
{
    state_->archive = archive;
    state_->index = index;
    state_->keyLength = keyLength;
    state_->password = password;
}

TWinZipAesEntry::~TWinZipAesEntry() = default;

qint64 TWinZipAesEntry::Fail(const QString& reason)
{
    error_ = reason;
    return -1;
}

TWinZipAesEntry::TOpen TWinZipAesEntry::Open()
{
    TState& s = *state_;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(s.archive, zip_uint64_t(s.index), 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE)) {
        Fail(QStringLiteral("запись не читается"));
        return TOpen::Failed;
    }
    s.method = st.comp_method;
    // AE-2 entries store a zero CRC and rely on the authentication code alone.
    s.expectedCrc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    if (s.method != ZIP_CM_STORE && s.method != ZIP_CM_DEFLATE) {
        Fail(QStringLiteral("метод сжатия не поддерживается"));
        return TOpen::Failed;
    }
    const int saltLength = s.keyLength / 2;
    // The stored size includes the extras: for AES-256, 128 stored bytes less 16 of salt, 2 of
    // check and 10 of code leave 100 of data. A negative result means an entry too short to be
    // whole and is refused below.
    s.dataLeft = qint64(st.comp_size) - saltLength - kCheckBytes - kAuthenticationBytes;
    s.raw.reset(zip_fopen_index(s.archive, zip_uint64_t(s.index), ZIP_FL_ENCRYPTED));
    unsigned char salt[16];
    unsigned char check[kCheckBytes];
    if (s.dataLeft < 0 || !s.raw || !s.ReadRaw(reinterpret_cast<char*>(salt), saltLength)
        || !s.ReadRaw(reinterpret_cast<char*>(check), kCheckBytes)) {
        Fail(QStringLiteral("архив обрезан или повреждён"));
        return TOpen::Failed;
    }
    // Encryption key, authentication key, password check.
    unsigned char keys[2 * 32 + kCheckBytes];
    // For a 32-byte key this is 66 bytes: 0-31 encrypt, 32-63 authenticate, 64-65 are compared
    // with the stored check.
    const int keysLength = 2 * s.keyLength + kCheckBytes;
    if (PKCS5_PBKDF2_HMAC_SHA1(s.password.constData(), int(s.password.size()), salt, saltLength, kIterations,
                               keysLength, keys)
        != 1) {
        Fail(QStringLiteral("ошибка библиотеки шифрования"));
        return TOpen::Failed;
    }
    // Two bytes let about one wrong password in 65536 through; the authentication code then fails
    // at the end.
    if (std::memcmp(keys + 2 * s.keyLength, check, kCheckBytes) != 0)
        return TOpen::WrongPassword;
    s.cipher.reset(EVP_CIPHER_CTX_new());
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac)
        s.mac.reset(EVP_MAC_CTX_new(hmac));
    // The context holds its own reference to the algorithm, so this one can go at once, and
    // freeing null does nothing.
    EVP_MAC_free(hmac);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!s.cipher || !s.mac || EVP_EncryptInit_ex(s.cipher.get(), EcbCipher(s.keyLength), nullptr, keys, nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(s.cipher.get(), 0) != 1
        || EVP_MAC_init(s.mac.get(), keys + s.keyLength, size_t(s.keyLength), params) != 1) {
        Fail(QStringLiteral("ошибка библиотеки шифрования"));
        return TOpen::Failed;
    }
    if (s.method == ZIP_CM_DEFLATE) {
        if (inflateInit2(&s.inflater, -MAX_WBITS) != Z_OK) {
            Fail(QStringLiteral("недостаточно памяти"));
            return TOpen::Failed;
        }
        // Set only after zlib succeeded, because the destructor uses it to decide whether
        // inflateEnd is due.
        s.inflating = true;
    }
    return TOpen::Opened;
}

// The next decrypted piece of the stored data; false on failure.
bool TWinZipAesEntry::FillInput()
{
    TState& s = *state_;
    s.inputAt = 0;
    // Bounded by dataLeft so that the authentication code is never taken for data: 100000 bytes
    // come as 65536 and then 34464.
    s.input.resize(qMin(s.dataLeft, kPiece));
    if (!s.ReadRaw(s.input.data(), s.input.size())) {
        Fail(QStringLiteral("архив обрезан или повреждён"));
        return false;
    }
    s.dataLeft -= s.input.size();
    auto* bytes = reinterpret_cast<unsigned char*>(s.input.data());
    // The code covers the encrypted bytes, so this has to run before Decrypt overwrites them.
    EVP_MAC_update(s.mac.get(), bytes, size_t(s.input.size()));
    s.Decrypt(bytes, s.input.size());
    return true;
}

qint64 TWinZipAesEntry::Read(char* out, qint64 size)
{
    TState& s = *state_;
    if (s.ended || size <= 0)
        return 0;
    // zlib's counters are 32-bit, so one call delivers at most 1 GiB.
    const qint64 room = qMin<qint64>(size, 1 << 30);
    for (;;) {
        // A piece is replaced only once it is used up, since FillInput overwrites the buffer and
        // resets inputAt.
        if (s.inputAt == s.input.size() && s.dataLeft > 0 && !FillInput())
            return -1;
        const bool noMoreInput = s.inputAt == s.input.size() && s.dataLeft == 0;
        qint64 produced = 0;
        if (s.method == ZIP_CM_STORE) {
            produced = qMin<qint64>(room, s.input.size() - s.inputAt);
            std::memcpy(out, s.input.constData() + s.inputAt, size_t(produced));
            s.inputAt += produced;
        } else if (s.streamEnded) {
            // Whatever follows the Deflate stream is read for the authentication code alone.
            s.inputAt = s.input.size();
        } else {
            s.inflater.next_in = reinterpret_cast<Bytef*>(s.input.data() + s.inputAt);
            s.inflater.avail_in = uInt(s.input.size() - s.inputAt);
            s.inflater.next_out = reinterpret_cast<Bytef*>(out);
            s.inflater.avail_out = uInt(room);
            const int result = inflate(&s.inflater, Z_NO_FLUSH);
            // Input that zlib left because the output was full stays in place for the next call.
            s.inputAt = s.input.size() - s.inflater.avail_in;
            produced = room - s.inflater.avail_out;
            // Running out of input is an error only if zlib also has nothing left to give: it may
            // still hold output after taking the last byte.
            if (result == Z_STREAM_END)
                s.streamEnded = true;
            else if (result != Z_OK && result != Z_BUF_ERROR)
                return Fail(QStringLiteral("сжатые данные повреждены"));
            else if (produced == 0 && noMoreInput)
                return Fail(QStringLiteral("сжатые данные обрываются"));
        }
        if (produced > 0) {
            s.crc = crc32(s.crc, reinterpret_cast<const Bytef*>(out), uInt(produced));
            return produced;
        }
        // Reached without output only. All encrypted data has passed through the MAC by now;
        // otherwise the loop fetches the next piece.
        if (noMoreInput && (s.method == ZIP_CM_STORE || s.streamEnded))
            return Finish();
    }
}

// The end: the authentication code, then an AE-1 entry's CRC.
qint64 TWinZipAesEntry::Finish()
{
    TState& s = *state_;
    s.ended = true;
    unsigned char stored[kAuthenticationBytes];
    unsigned char computed[EVP_MAX_MD_SIZE];
    size_t computedLength = 0;
    // HMAC-SHA1 yields 20 bytes, of which the entry stores the first 10. FillInput stopped at the
    // end of the data, so the raw handle stands right at them.
    if (!s.ReadRaw(reinterpret_cast<char*>(stored), kAuthenticationBytes)
        || EVP_MAC_final(s.mac.get(), computed, &computedLength, sizeof computed) != 1
        || computedLength < size_t(kAuthenticationBytes) || std::memcmp(stored, computed, kAuthenticationBytes) != 0)
        return Fail(QStringLiteral("не совпадает код проверки подлинности, запись повреждена"));
    if (s.expectedCrc != 0 && s.crc != s.expectedCrc)
        return Fail(QStringLiteral("не совпадает контрольная сумма, запись повреждена"));
    return 0;
}
