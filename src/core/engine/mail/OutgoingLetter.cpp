#include "core/engine/mail/OutgoingLetter.h"

#include "core/engine/mail/GMimeSupport.h"
#include "core/engine/mail/MailError.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

TGObjectRef<GMimeStream> OpenFileStream(const QString& path, int flags, const QString& failure)
{
    GError* error = nullptr;
    TGObjectRef<GMimeStream> stream(g_mime_stream_fs_open(QFile::encodeName(path).constData(), flags, 0600, &error));
    if (!stream) {
        const QString reason = error ? QString::fromUtf8(error->message) : QString();
        g_clear_error(&error);
        throw TMailError(failure.arg(path, reason));
    }
    return stream;
}

// A FIFO in the archive's place would hang the send in open(): the file is
// opened as a regular one first and GMime reads its own copy of the descriptor.
TGObjectRef<GMimeStream> OpenAttachmentStream(const QString& path)
{
    QFile file;
    QString error;
    if (!OpenRegularFile(file, path, error))
        throw TMailError(QStringLiteral("Файл для отправки не открыт: ") + error);
    const int fd = ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw TMailError(QStringLiteral("Файл для отправки не открыт: не удалось открыть файл \"%1\": %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return TGObjectRef<GMimeStream>(g_mime_stream_fs_new(fd));
}

void AddMailbox(GMimeMessage* message, GMimeAddressType type, const QString& address)
{
    const QByteArray text = address.trimmed().toUtf8();
    g_mime_message_add_mailbox(message, type, nullptr, text.constData());
}

bool IsPrintableAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// RFC 2047 words of at most 75 characters, UTF-8 in base64, never splitting
// a character. Each word but the last holds a multiple of three bytes, so no
// padding stands between words: readers that join the words' base64 before
// decoding (GMime among them) read the whole name too.
QByteArray EncodedWords(const QString& text)
{
    constexpr qsizetype kMaxBytesPerWord = 39; // 52 characters of base64: a line stays short
    const QByteArray bytes = text.toUtf8();
    QList<QByteArray> words;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = start;
        qsizetype lastEven = -1; // the longest cut so far with a multiple of three bytes
        while (end < bytes.size()) {
            qsizetype next = end + 1;
            while (next < bytes.size() && (static_cast<uchar>(bytes[next]) & 0xC0) == 0x80)
                ++next;
            if (next - start > kMaxBytesPerWord)
                break;
            end = next;
            if ((end - start) % 3 == 0)
                lastEven = end;
        }
        if (end < bytes.size() && lastEven > start)
            end = lastEven;
        words << "=?UTF-8?B?" + bytes.mid(start, end - start).toBase64() + "?=";
        start = end;
    }
    // Folded inside the quotes: the white space between words is no part of
    // the name.
    return words.join("\n\t");
}

// The RFC 2231 parameter name*=UTF-8''..., in numbered pieces when long.
QByteArray ExtendedParameter(const QByteArray& name, const QString& text)
{
    constexpr qsizetype kMaxPiece = 56;
    const QByteArray encoded = text.toUtf8().toPercentEncoding("!#$&+-.^_`|~");
    if (encoded.size() <= kMaxPiece)
        return name + "*=UTF-8''" + encoded;
    QList<QByteArray> pieces;
    for (qsizetype start = 0, n = 0; start < encoded.size(); ++n) {
        qsizetype end = qMin(start + kMaxPiece, encoded.size());
        // A piece never ends inside a %XX escape.
        if (end < encoded.size() && encoded.at(end - 1) == '%')
            end -= 1;
        else if (end < encoded.size() && end >= 2 && encoded.at(end - 2) == '%')
            end -= 2;
        pieces << name + '*' + QByteArray::number(n) + '*' + '='
                      + (n == 0 ? "UTF-8''" : "") + encoded.mid(start, end - start);
        start = end;
    }
    return pieces.join(";\n\t");
}

// A name with characters outside ASCII goes out as the widely used mail
// programs send it: RFC 2231 in Content-Disposition's filename*=, RFC 2047
// words in Content-Type's name= for the readers that know only those. Both
// forms in one parameter made readers that take the words literally (munpack)
// save the file under the words themselves.
void SetAttachmentName(GMimePart* part, const QString& name)
{
    g_mime_part_set_filename(part, name.toUtf8().constData());
    if (IsPrintableAscii(name))
        return;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(part));
    const auto setRaw = [&](const char* header, const QByteArray& value) {
        if (GMimeHeader* h = g_mime_header_list_get_header(headers, header))
            g_mime_header_set_raw_value(h, value.constData());
    };
    setRaw("Content-Type", " application/octet-stream;\n\tname=\"" + EncodedWords(name) + "\"\n");
    setRaw("Content-Disposition", " attachment;\n\t" + ExtendedParameter("filename", name) + "\n");
}

} // namespace

void WriteOutgoingLetter(const TOutgoingLetter& letter, const QString& path)
{
    EnsureGMime();
    TGObjectRef<GMimeStream> attachment = OpenAttachmentStream(letter.AttachmentPath);

    TGObjectRef<GMimeMessage> message(g_mime_message_new(TRUE));
    AddMailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, letter.Sender);
    for (const QString& recipient : letter.Recipients)
        AddMailbox(message.get(), GMIME_ADDRESS_TYPE_TO, recipient);
    g_mime_message_set_subject(message.get(), letter.Subject.toUtf8().constData(), "utf-8");
    GDateTime* date = g_date_time_new_from_unix_local(letter.Date.toSecsSinceEpoch());
    g_mime_message_set_date(message.get(), date);
    g_date_time_unref(date);

    TGObjectRef<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    TGObjectRef<GMimeTextPart> body(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_text(body.get(), "");
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));

    TGObjectRef<GMimePart> file(g_mime_part_new_with_type("application", "octet-stream"));
    TGObjectRef<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(attachment.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(file.get(), content.get());
    g_mime_part_set_content_encoding(file.get(), GMIME_CONTENT_ENCODING_BASE64);
    // Last: a later change of the part would write its headers anew.
    SetAttachmentName(file.get(), QFileInfo(letter.AttachmentPath).fileName());
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(file.get()));
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));

    TGObjectRef<GMimeStream> out = OpenFileStream(
        path, O_WRONLY | O_CREAT | O_TRUNC, QStringLiteral("Не удалось создать временный файл письма \"%1\": %2"));
    TFormatOptions format(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
    if (g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), format.get(), out.get()) < 0
        || g_mime_stream_flush(out.get()) < 0)
        throw TMailError(QStringLiteral("Не удалось записать письмо во временный файл \"%1\"").arg(path));
}
