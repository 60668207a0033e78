#include "engine/mail/OutgoingLetter.h"

#include "engine/mail/GMimeSupport.h"
#include "engine/mail/MailError.h"

#include <QFile>
#include <QFileInfo>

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

void AddMailbox(GMimeMessage* message, GMimeAddressType type, const QString& address)
{
    const QByteArray text = address.trimmed().toUtf8();
    g_mime_message_add_mailbox(message, type, nullptr, text.constData());
}

} // namespace

void WriteOutgoingLetter(const TOutgoingLetter& letter, const QString& path)
{
    EnsureGMime();
    TGObjectRef<GMimeStream> attachment = OpenFileStream(
        letter.AttachmentPath, O_RDONLY, QStringLiteral("Не удалось открыть файл \"%1\": %2"));

    TGObjectRef<GMimeMessage> message(g_mime_message_new(TRUE));
    AddMailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, letter.Sender);
    AddMailbox(message.get(), GMIME_ADDRESS_TYPE_TO, letter.Recipient);
    g_mime_message_set_subject(message.get(), letter.Subject.toUtf8().constData(), "utf-8");
    GDateTime* date = g_date_time_new_from_unix_local(letter.Date.toSecsSinceEpoch());
    g_mime_message_set_date(message.get(), date);
    g_date_time_unref(date);

    TGObjectRef<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    TGObjectRef<GMimeTextPart> body(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_text(body.get(), "");
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));

    TGObjectRef<GMimePart> file(g_mime_part_new_with_type("application", "octet-stream"));
    g_mime_part_set_filename(file.get(), QFileInfo(letter.AttachmentPath).fileName().toUtf8().constData());
    TGObjectRef<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(attachment.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(file.get(), content.get());
    g_mime_part_set_content_encoding(file.get(), GMIME_CONTENT_ENCODING_BASE64);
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
