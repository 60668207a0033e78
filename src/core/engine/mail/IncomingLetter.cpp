/*
 * Turns raw mail bytes into a subject, a date, a flat list of parts and decoded attachment files.
 * A header block and a whole letter file go through the same parser and the same header
 * extraction, so both give subject and date by one set of rules. For a file, the constructor
 * flattens the MIME tree into a list of GMime objects and builds a description for each object at
 * the same index. SaveAttachment takes that index, rereads the part through the stream kept open
 * in data_, and decodes it chunk by chunk into the target.
 */
#include "core/engine/mail/IncomingLetter.h"

#include "core/engine/mail/GMimeSupport.h"
#include "core/engine/mail/MailError.h"
#include "platform/Clock.h"
#include "platform/DurableFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <optional>
#include <vector>

namespace {

// The text is copied, so the result stays valid after GMime frees or changes the string it came
// from; QuotedWords relies on this.
QString Utf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Reads the stream as one message, not as an mbox of several. The result may be null, and both
// callers test it before use.
TGObjectRef<GMimeMessage> ParseMessage(GMimeStream* stream, GMimeParserOptions* options)
{
    TGObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return TGObjectRef<GMimeMessage>(g_mime_parser_construct_message(parser.get(), options));
}

TLetterHeaders HeadersOf(GMimeMessage* message)
{
    TLetterHeaders headers;
    headers.Subject = Utf8(g_mime_message_get_subject(message));
    // A letter without a Date header gives a null pointer here, which QByteArray turns into an
    // empty value; LetterDate then answers with today's midnight.
    headers.Date = LetterDate(QByteArray(g_mime_object_get_header(GMIME_OBJECT(message), "Date")));
    return headers;
}

// The value of the parameter name, the RFC 2231 form first: a letter may
// carry the name in both forms, and the older one may be cut short.
const char* ParameterValue(GMimeParamList* params, const char* name, GMimeParam** found)
{
    // found is left untouched on this path, so the caller must set it to null beforehand.
    if (!params)
        return nullptr;
    GMimeParam* plain = nullptr;
    const int count = g_mime_param_list_length(params);
    for (int i = 0; i < count; ++i) {
        GMimeParam* param = g_mime_param_list_get_parameter_at(params, i);
        // Parameter names are compared without regard to case: "FileName" matches "filename".
        if (g_ascii_strcasecmp(g_mime_param_get_name(param), name) != 0)
            continue;
        // The RFC 2231 form wins wherever it stands in the list, so it ends the loop at once,
        // while a plain one is merely remembered.
        if (g_mime_param_get_encoding_method(param) == GMIME_PARAM_ENCODING_METHOD_RFC2231) {
            *found = param;
            return g_mime_param_get_value(param);
        }
        // Of several plain parameters with the same name the first one counts.
        if (!plain)
            plain = param;
    }
    *found = plain;
    return plain ? g_mime_param_get_value(plain) : nullptr;
}

// GMime decodes only the first of several RFC 2047 words in a quoted
// parameter, as long names are written; this decodes them all.
QString QuotedWords(GMimeObject* object, const char* header, const char* parameter)
{
    // The raw header value is needed because the parameter list already holds GMime's own
    // decoding, from which the separate encoded words cannot be recovered.
    GMimeHeader* found = g_mime_header_list_get_header(g_mime_object_get_header_list(object), header);
    const char* raw = found ? g_mime_header_get_raw_value(found) : nullptr;
    if (!raw)
        return {};
    const QByteArray value(raw);
    // The name must follow the start of the value or a semicolon, so a search for "name" does not
    // stop inside "filename=". The captured text runs up to the next quote.
    const QRegularExpression quoted(QStringLiteral("(?:^|;)\\s*%1\\s*=\\s*\"([^\"]*)\"")
                                        .arg(QString::fromLatin1(parameter)),
                                    QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = quoted.match(QString::fromLatin1(value));
    // An empty result tells FileNameOf to keep the value GMime decoded.
    if (!match.hasMatch() || !match.captured(1).contains(QLatin1String("=?")))
        return {};
    // Word by word: GMime joins the base64 of neighbouring words before it
    // decodes, which a padded word in the middle breaks.
    QString text;
    // Splitting on white space also drops the line breaks of a folded header. For example,
    // "=?UTF-8?B?YQ==?= =?UTF-8?B?Yg==?=" becomes two words, decoded to "a" and "b" and joined as
    // "ab".
    for (const QString& word : match.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        char* decoded = g_mime_utils_header_decode_text(nullptr, word.toLatin1().constData());
        text += Utf8(decoded);
        // GMime allocates the decoded string for the caller, so it is freed here once its text has
        // been copied.
        g_free(decoded);
    }
    return text;
}

// The filename of Content-Disposition comes first; the name of Content-Type is asked for when the
// former gives no value. A part without either gets an empty name.
QString FileNameOf(GMimePart* part)
{
    GMimeObject* object = GMIME_OBJECT(part);
    const auto named = [&](GMimeParamList* params, const char* header, const char* parameter) -> std::optional<QString> {
        GMimeParam* param = nullptr;
        const char* value = ParameterValue(params, parameter, &param);
        if (!value)
            return std::nullopt;
        // An RFC 2231 value carries its own charset and has been decoded already; the other forms
        // may still hold RFC 2047 words, so they get a second look in the raw header.
        if (g_mime_param_get_encoding_method(param) != GMIME_PARAM_ENCODING_METHOD_RFC2231) {
            const QString words = QuotedWords(object, header, parameter);
            if (!words.isEmpty())
                return words;
        }
        return Utf8(value);
    };
    if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object))
        if (const auto name = named(g_mime_content_disposition_get_parameters(disposition), "Content-Disposition",
                                    "filename"))
            return *name;
    if (GMimeContentType* type = g_mime_object_get_content_type(object))
        if (const auto name = named(g_mime_content_type_get_parameters(type), "Content-Type", "name"))
            return *name;
    return {};
}

// A named part counts even when it is marked inline or has no disposition at all, as pictures and
// documents often arrive.
bool IsAttachment(GMimePart* part)
{
    return g_mime_part_is_attachment(part) || g_mime_part_get_filename(part) != nullptr;
}

// Base64 that a decoder would silently skip over (stray bytes, data after the
// padding, a cut-off last group) means the attachment was damaged on its way.
class TBase64Check {
public:
    // The state lives in the members, so a letter's data may be fed in chunks cut at any byte.
    // Padding counts towards the groups of four: "YWI=" gives 4 and passes, "YWI" gives 3 and
    // fails, and in "YQ==YQ==" the second Y comes after padding and sets bad_.
    void Feed(const char* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            if (c == '=') {
                padded_ = true;
                ++significant_;
            } else if (padded_ || !IsAlphabet(c)) {
                bad_ = true;
            } else {
                ++significant_;
            }
        }
    }
    // Meaningful only after the last chunk, since a group may still be open before that. Empty
    // data counts 0 and passes.
    bool Valid() const { return !bad_ && significant_ % 4 == 0; }

private:
    static bool IsAlphabet(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    }
    quint64 significant_ = 0;
    bool padded_ = false;
    bool bad_ = false;
};

// Deeper nesting than this is no letter a person forwarded.
constexpr int kMaxNesting = 32;

// Walks the tree depth first, so the list follows the order of the parts in the letter. The
// pointers added are borrowed and stay valid as long as the message that owns them.
void CollectParts(GMimeObject* object, bool topLevel, QList<GMimeObject*>& parts, int depth = 0)
{
    // The outermost object has depth 0, so objects at depth 32 are still taken and those at 33 are
    // left out without an error. This bounds the recursion on a letter nested without end.
    if (depth > kMaxNesting)
        return;
    // A forwarded letter (message/rfc822) carries its attachments inside.
    if (GMIME_IS_MESSAGE_PART(object)) {
        // The inner body is passed with topLevel false, so the plain text of a forwarded letter is
        // listed as a part, unlike that of the outer letter.
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (GMimeObject* body = inner ? g_mime_message_get_mime_part(inner) : nullptr)
            CollectParts(body, false, parts, depth + 1);
        return;
    }
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            CollectParts(g_mime_multipart_get_part(multipart, i), false, parts, depth + 1);
        return;
    }
    // A letter that is nothing but its text has no parts.
    if (topLevel && !(GMIME_IS_PART(object) && IsAttachment(GMIME_PART(object))))
        return;
    parts.append(object);
}

} // namespace

QDateTime LetterDate(const QByteArray& dateHeader)
{
    // Taken once, so both fallbacks below speak of the same day.
    const QDate today = Clock().Now().date();
    const QByteArray value = dateHeader.trimmed();
    if (!value.isEmpty()) {
        // Null means GMime could not read a date, and the value then gets a second chance as a
        // bare time of day.
        if (GDateTime* parsed = g_mime_utils_header_decode_date(value.constData())) {
            const qint64 seconds = g_date_time_to_unix(parsed);
            g_date_time_unref(parsed);
            // Seconds since the epoch drop the sender's zone: "Mon, 1 Jan 2024 10:00:00 +0300" is
            // 07:00 UTC and shows as 12:00 on a machine at UTC+5.
            return QDateTime::fromSecsSinceEpoch(seconds);
        }
        // The format must fit the whole value: "9:05" fails the first one, fits the second and
        // gives 09:05:00 today.
        for (const char* format : {"H:mm:ss", "H:mm"}) {
            const QTime time = QTime::fromString(QString::fromLatin1(value), QLatin1String(format));
            if (time.isValid())
                return QDateTime(today, time);
        }
    }
    return QDateTime(today, QTime(0, 0));
}

TLetterHeaders ParseLetterHeaders(const QByteArray& headers, const QByteArray& codePage)
{
    const TParserOptions options = ParserOptionsFor(codePage);
    TGObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(headers.constData(), headers.size()));
    const TGObjectRef<GMimeMessage> message = ParseMessage(stream.get(), options.get());
    if (!message)
        return {QString(), LetterDate({})};
    return HeadersOf(message.get());
}

// parts and objects run in parallel: entry i of one describes entry i of the other, and an index
// from Parts is used for both.
struct TIncomingLetter::TData {
    // Must stay open as long as the letter, because the part contents are read from it when an
    // attachment is saved.
    TGObjectRef<GMimeStream> file;
    TGObjectRef<GMimeMessage> message;
    TLetterHeaders headers;
    QList<TPart> parts;
    QList<GMimeObject*> objects; // borrowed from message
};

TIncomingLetter::TIncomingLetter(const QString& path, const QByteArray& codePage)
    : data_(std::make_unique<TData>())
{
    const TParserOptions options = ParserOptionsFor(codePage);
    GError* error = nullptr;
    data_->file = TGObjectRef<GMimeStream>(g_mime_stream_fs_open(QFile::encodeName(path).constData(), O_RDONLY, 0, &error));
    if (!data_->file) {
        const QString reason = error ? Utf8(error->message) : QString();
        // Frees the error after its text has been copied into reason.
        g_clear_error(&error);
        throw TMailError(QStringLiteral("Не удалось открыть письмо \"%1\": %2").arg(path, reason));
    }
    data_->message = ParseMessage(data_->file.get(), options.get());
    if (!data_->message)
        throw TMailError(QStringLiteral("Не удалось разобрать письмо \"%1\"").arg(path));
    data_->headers = HeadersOf(data_->message.get());
    if (GMimeObject* body = g_mime_message_get_mime_part(data_->message.get()))
        CollectParts(body, true, data_->objects);
    for (GMimeObject* object : std::as_const(data_->objects)) {
        // An object that is not a GMimePart still gets an entry with the default values; skipping
        // it would shift the indexes against objects.
        TPart part;
        if (GMIME_IS_PART(object)) {
            part.IsAttachment = IsAttachment(GMIME_PART(object));
            part.FileName = FileNameOf(GMIME_PART(object));
        }
        data_->parts.append(part);
    }
}

TIncomingLetter::~TIncomingLetter() = default;

const TLetterHeaders& TIncomingLetter::Headers() const
{
    return data_->headers;
}

const QList<TIncomingLetter::TPart>& TIncomingLetter::Parts() const
{
    return data_->parts;
}

void TIncomingLetter::SaveAttachment(int index, const QString& target) const
{
    // The message counts parts from 1, so a bad index 4 is reported as part 5.
    if (index < 0 || index >= data_->objects.size() || !GMIME_IS_PART(data_->objects[index]))
        throw TMailError(QStringLiteral("Часть письма %1 не является вложением").arg(index + 1));
    GMimePart* part = GMIME_PART(data_->objects[index]);
    const QString name = data_->parts[index].FileName;

    // Done before out is created, when this save has no temporary file of its own yet.
    RemoveStaleTemporaryFiles(QFileInfo(target).absolutePath(), false);
    TDurableFile out(target);
    if (!out.Open())
        throw TMailError(out.Error());

    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    // A part without content skips the decoding and is committed as an empty file.
    if (raw) {
        const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
        // An earlier save of the same part leaves the stream at its end, so reading has to start
        // over.
        g_mime_stream_reset(raw);
        GMimeEncoding decoder;
        g_mime_encoding_init_decode(&decoder, encoding);
        constexpr size_t kChunk = 64 * 1024;
        std::vector<char> in(kChunk);
        // The decoder is not told the size of this buffer, so it must hold the largest output for
        // a full chunk, with 16 bytes to spare.
        std::vector<char> decoded(g_mime_encoding_outlen(&decoder, kChunk) + 16);
        TBase64Check check;
        const auto write = [&](size_t size) {
            if (!out.Write(decoded.data(), static_cast<qint64>(size)))
                throw TMailError(out.Error());
        };
        while (!g_mime_stream_eos(raw)) {
            const ssize_t read = g_mime_stream_read(raw, in.data(), kChunk);
            // GMime may report the end of the stream as a negative read, so the end is tested
            // before a negative result is taken for a failure.
            if (read < 0 && g_mime_stream_eos(raw))
                break;
            if (read < 0)
                throw TMailError(QStringLiteral("Не удалось прочитать вложение \"%1\" из письма").arg(name));
            if (read == 0)
                break;
            // The check needs the bytes as they stand in the letter; in the decoder's output the
            // damage no longer shows.
            if (encoding == GMIME_CONTENT_ENCODING_BASE64)
                check.Feed(in.data(), static_cast<size_t>(read));
            write(g_mime_encoding_step(&decoder, in.data(), static_cast<size_t>(read), decoded.data()));
        }
        // The decoder may hold back bytes of an unfinished group between steps; this writes what
        // is left.
        write(g_mime_encoding_flush(&decoder, nullptr, 0, decoded.data()));
        // Whether the last group is complete is known only now. Throwing before Commit keeps a
        // damaged attachment from being put in place as target.
        if (encoding == GMIME_CONTENT_ENCODING_BASE64 && !check.Valid())
            throw TMailError(QStringLiteral("Вложение \"%1\" повреждено: ошибка в данных base64").arg(name));
    }
    if (!out.Commit())
        throw TMailError(out.Error());
}
