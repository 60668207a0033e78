#include "platform/CodePage.h"

#include <QList>

#include <cerrno>
#include <iconv.h>
#include <memory>

namespace {

// RAII for an iconv descriptor.
class TIconv {
public:
    TIconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~TIconv()
    {
        if (valid())
            iconv_close(cd_);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Converts as much as possible; an input sequence that cannot be converted
// is replaced by `replacement` (already in the target encoding) and skipped.
QByteArray Convert(const TIconv& cd, const QByteArray& input, int skipUnit,
                   const QByteArray& replacement)
{
    QByteArray out;
    out.reserve(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = size_t(input.size());
    char buffer[4096];
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t rc = iconv(cd.get(), &in, &inLeft, &dst, &dstLeft);
        // Taken before the append, whose allocation may change errno.
        const int error = rc == size_t(-1) ? errno : 0;
        out.append(buffer, qsizetype(dst - buffer));
        if (rc == size_t(-1)) {
            if (error == E2BIG)
                continue;
            // EILSEQ or EINVAL: skip one unit of input and mark the spot.
            const size_t skip = std::min(size_t(skipUnit), inLeft);
            in += skip;
            inLeft -= skip;
            out.append(replacement);
        }
    }
    return out;
}

} // namespace

QByteArray EncodeText(const QString& text, const QByteArray& codePage)
{
    TIconv cd(codePage.constData(), "UTF-32LE");
    if (!cd.valid())
        return text.toLocal8Bit();
    const QList<uint> ucs4 = text.toUcs4();
    QByteArray input(reinterpret_cast<const char*>(ucs4.constData()), ucs4.size() * 4);
    return Convert(cd, input, 4, "?");
}

QString DecodeText(const QByteArray& bytes, const QByteArray& codePage)
{
    TIconv cd("UTF-8", codePage.constData());
    if (!cd.valid())
        return QString::fromLocal8Bit(bytes);
    return QString::fromUtf8(Convert(cd, bytes, 1, "\xEF\xBF\xBD"));
}

bool IsKnownCodePage(const QByteArray& codePage)
{
    return TIconv("UTF-8", codePage.constData()).valid();
}
