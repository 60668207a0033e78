/*
 * Turns a password into a self-describing salted hash text and checks typed passwords against it.
 * HashPassword derives the key and joins the four fields; ParseHashForm is the strict reverse that
 * both IsPasswordHash and VerifyPassword go through. Since salt and iteration count travel in the
 * text, verification needs no other state.
 */
#include "core/storage/PasswordHash.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include <optional>

namespace {

const QString kAlgorithm = QStringLiteral("pbkdf2-sha256");
// Used for new hashes; existing ones are verified with the count they carry, which must not exceed
// kMaxIterations.
constexpr int kIterations = 100000;
// Bounds the work a tampered file can ask of an unlock.
constexpr int kMaxIterations = 10 * kIterations;
// Must stay a multiple of 4, because HashPassword fills the salt in 32-bit words.
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

struct THashForm {
    int Iterations = 0;
    QByteArray Salt;
    QByteArray Hash;
};

std::optional<THashForm> ParseHashForm(const QString& stored)
{
    const QStringList parts = stored.split(u'$');
    // Base64 has no "$", so a well-formed text splits into exactly four parts.
    if (parts.size() != 4 || parts[0] != kAlgorithm)
        return std::nullopt;
    bool ok = false;
    THashForm form;
    form.Iterations = parts[1].toInt(&ok);
    if (!ok || form.Iterations < 1 || form.Iterations > kMaxIterations)
        return std::nullopt;
    const auto decode = [](const QString& text) {
        // Without this option the decoder would skip foreign characters and accept a damaged text.
        return QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    };
    const auto salt = decode(parts[2]);
    const auto hash = decode(parts[3]);
    if (!salt || !hash || salt.decoded.isEmpty() || hash.decoded.size() != kHashBytes)
        return std::nullopt;
    form.Salt = salt.decoded;
    form.Hash = hash.decoded;
    return form;
}

QByteArray Derive(const QString& plain, const QByteArray& salt, int iterations)
{
    QByteArray secret = plain.toUtf8();
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, secret, salt,
                                                              iterations, kHashBytes);
    // Overwrites the UTF-8 copy before it is released; the caller's string is not affected.
    secret.fill('\0');
    return key;
}

bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // No early exit: the time taken does not tell how many bytes matched.
    unsigned char difference = 0;
    // Equal bytes XOR to 0, and OR keeps every bit that ever differed.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

} // namespace

QString HashPassword(const QString& plain)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // 16 / 4 = 4 words cover all the uninitialized bytes.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), kSaltBytes / 4);
    const QByteArray hash = Derive(plain, salt, kIterations);
    return kAlgorithm + u'$' + QString::number(kIterations) + u'$' + QString::fromLatin1(salt.toBase64())
           + u'$' + QString::fromLatin1(hash.toBase64());
}

bool IsPasswordHash(const QString& stored)
{
    return ParseHashForm(stored).has_value();
}

bool VerifyPassword(const QString& typed, const QString& stored)
{
    const std::optional<THashForm> form = ParseHashForm(stored);
    if (!form)
        return false;
    return ConstantTimeEqual(Derive(typed, form->Salt, form->Iterations), form->Hash);
}
