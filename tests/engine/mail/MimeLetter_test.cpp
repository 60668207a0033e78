/*
 * Tests how mail letters are read and written: header decoding, attachment names and contents,
 * subject matching, and the subject built from the id entry of a zip archive. Readers are mostly
 * fed letters put together by the tests, so the expected text does not depend on the program's own
 * writer. The writer is checked by reading its file back, by looking at its raw bytes and by
 * running outside programs on it. The charset handed to the readers is what decodes text that
 * names no charset itself. Tests with files keep them under their fixture's sandbox Path(), and
 * expected default dates need the virtual clock to be set before parsing.
 */
#include "MailTestSupport.h"
#include "VirtualClock.h"
#include "core/engine/mail/AttachmentName.h"
#include "core/engine/mail/IncomingLetter.h"
#include "core/engine/mail/MailError.h"
#include "core/engine/mail/MailSubject.h"
#include "core/engine/mail/OutgoingLetter.h"
#include "core/engine/zip/ZipArchive.h"
#include "platform/CodePage.h"

#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QRandomGenerator>

#include <sys/stat.h>

using namespace mailtest;
using namespace testsupport;
using testsupport::ReadFile;
using testsupport::SandboxTest;
using testsupport::WriteFile;

namespace {

// Builds one RFC 2047 word, with base64 for kind 'B' and the Q form for any other kind. The text
// is not split, so a long name gives one long word.
QByteArray EncodedWord(const QString& text, const QByteArray& charset, char kind = 'B')
{
    // The charset label is compared exactly: only "UTF-8" in this spelling takes the Qt path, and
    // other labels go to EncodeText.
    const QByteArray bytes = charset == "UTF-8" ? text.toUtf8() : EncodeText(text, charset);
    if (kind == 'B')
        return "=?" + charset + "?B?" + bytes.toBase64() + "?=";
    // Every byte is escaped, even ASCII ones, so no character needs a rule of its own: a space
    // becomes =20 and byte 0xCE becomes =CE. The padding to two digits matters for bytes below
    // 0x10, where 0x0A would otherwise come out as =A.
    QByteArray q;
    for (const char c : bytes)
        q += QByteArray("=") + QByteArray::number(static_cast<uchar>(c), 16).toUpper().rightJustified(2, '0');
    return "=?" + charset + "?Q?" + q + "?=";
}

// The seed is fixed, so each run gets the same bytes and a failure can be repeated. All 256 byte
// values may occur, including NUL and line ends.
QByteArray RandomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(generator.bounded(256));
    return data;
}

} // namespace

// The raw cases carry no charset label. The same reader call must take valid UTF-8 as UTF-8 and
// fall back to CP1251 for the other bytes, so trying CP1251 first would break the raw UTF-8 case.
TEST(LetterHeaders, SubjectsAreDecodedFromAnyCharsetAndFromRawEightBit)
{
    const QString russian = QStringLiteral("Обмен данными ЦБ");
    const struct {
        const char* what;
        QByteArray subject;
        QString expected;
    } cases[] = {
        {"KOI8-R base64", EncodedWord(russian, "KOI8-R"), russian},
        {"Windows-1251 quoted-printable", EncodedWord(russian, "windows-1251", 'Q'), russian},
        {"UTF-8 base64", EncodedWord(russian, "UTF-8"), russian},
        {"words around plain text", "Re: " + EncodedWord(QStringLiteral("Обмен"), "KOI8-R") + " AB1.zip",
         QStringLiteral("Re: Обмен AB1.zip")},
        {"raw UTF-8", russian.toUtf8(), russian},
        {"raw CP1251", EncodeText(russian, "CP1251"), russian},
        {"ASCII", "AB1.zip", QStringLiteral("AB1.zip")},
    };
    for (const auto& c : cases) {
        // The second CRLF is the empty line that ends the header block.
        const QByteArray headers = "From: a@example.org\r\nSubject: " + c.subject + "\r\n\r\n";
        EXPECT_EQ(ParseLetterHeaders(headers, "CP1251").Subject, c.expected) << c.what;
    }
}

// Covers a full date with an offset, a bare time, a missing header and unreadable text. Offsets
// are applied, so 11:00 +0300 is 08:00 UTC. The expected values are then turned into local time,
// which keeps the test independent of the machine's zone.
TEST(LetterHeaders, LetterDateFollowsTheDateHeaderElseToday)
{
    // The clock stands at 09:00 on purpose: the cases without a usable time expect midnight, so a
    // reader that returned the current moment instead of the current day would fail.
    TScopedVirtualClock clock(QDateTime(QDate(2026, 5, 4), QTime(9, 0)));
    const QDate today(2026, 5, 4);
    const struct {
        const char* header;
        QDateTime expected;
    } cases[] = {
        {"Date: Sun, 03 May 2026 22:15:30 +0000\r\n", QDateTime(QDate(2026, 5, 3), QTime(22, 15, 30), Qt::UTC).toLocalTime()},
        {"Date: Mon, 4 May 2026 11:00:00 +0300\r\n", QDateTime(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC).toLocalTime()},
        {"", QDateTime(today, QTime(0, 0))},
        {"Date: 12:30:00\r\n", QDateTime(today, QTime(12, 30))},
        {"Date: not a date at all\r\n", QDateTime(today, QTime(0, 0))},
    };
    for (const auto& c : cases) {
        const QByteArray headers = QByteArray("Subject: x\r\n") + c.header + "\r\n";
        EXPECT_EQ(ParseLetterHeaders(headers, "CP1251").Date, c.expected) << c.header;
    }
}

// An exception from any of these inputs would fail the test by itself, so no separate check for
// throwing is needed.
TEST(LetterHeaders, GarbageNeverThrows)
{
    TScopedVirtualClock clock;
    // The length 4 is given explicitly because the data begins with NUL bytes, at which a plain C
    // string would end.
    for (const QByteArray& junk : {QByteArray(), QByteArray("\0\0\xff\xfe", 4), QByteArray(100000, '\x80'),
                                   QByteArray("Subject: =?bogus-charset?B?!!!?=\r\n\r\n")}) {
        const TLetterHeaders headers = ParseLetterHeaders(junk, "CP1251");
        // No input here holds a Date header, so the result is midnight of the virtual clock's day.
        EXPECT_EQ(headers.Date, QDateTime(QDate(2026, 5, 4), QTime(0, 0)));
    }
}

// Slash and backslash both separate path elements on every platform, so a Windows path is cut down
// on Linux too. Blanks around the name are trimmed. A name that ends in a separator, is only dots,
// or contains a line break gives an empty result, not a repaired name.
TEST(AttachmentNames, ReducedToTheLastPathElement)
{
    const struct {
        QString given;
        QString expected;
    } cases[] = {
        {"1.zip", "1.zip"},
        {"  Обмен ЦБ.zip ", "Обмен ЦБ.zip"},
        {"../../etc/cron.d/evil", "evil"},
        {"C:\\Windows\\System32\\a.zip", "a.zip"},
        {"/etc/passwd", "passwd"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"folder/", ""},
        {"a\nb.zip", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeAttachmentName(c.given), c.expected) << c.given.toStdString();
}

class IncomingLetterTest : public SandboxTest {
protected:
    // Every call uses the same letter.eml, so a second letter in one test takes the place of the
    // first. The tests here are done with one parsed letter before they store the next.
    QString Store(const QByteArray& letter)
    {
        const QString path = Path("letter.eml");
        WriteFile(path, letter);
        return path;
    }
};

// Nested multiparts are flattened in reading order: the text is part 0, the two inner attachments
// are 1 and 2, and the remaining outer ones are 3 to 5. The inner container takes no index of its
// own.
TEST_F(IncomingLetterTest, FileNamesFromRfc2231AndRfc2047InNestedMultiparts)
{
    const QString name = QStringLiteral("обмен.zip");
    const QByteArray utf8Percent = name.toUtf8().toPercentEncoding();
    // CP1251 uses one byte per letter, so the cut after two bytes below falls between letters.
    // Only the first piece names the charset; the second must be decoded with it, and its plain
    // ".zip" tail joined on.
    const QByteArray cp1251 = EncodeText(QStringLiteral("обмен"), "CP1251");
    const QByteArray letter =
        "From: a@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
        "--outer\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
        "--outer\r\nContent-Type: multipart/mixed; boundary=inner\r\n\r\n"
        "--inner\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; filename*=utf-8''"
        + utf8Percent + "\r\nContent-Transfer-Encoding: base64\r\n\r\nMQ==\r\n"
        "--inner\r\nContent-Type: application/zip\r\nContent-Disposition: attachment;\r\n filename*0*=windows-1251''"
        + cp1251.left(2).toPercentEncoding() + ";\r\n filename*1*="
        + cp1251.mid(2).toPercentEncoding() + ".zip\r\nContent-Transfer-Encoding: base64\r\n\r\nMg==\r\n"
        "--inner--\r\n"
        "--outer\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; filename=\""
        + EncodedWord(name, "KOI8-R") + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nMw==\r\n"
        "--outer\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; filename="
        + EncodedWord(name, "UTF-8") + "\r\nContent-Transfer-Encoding: base64\r\n\r\nNA==\r\n"
        "--outer\r\nContent-Type: application/zip; name=\"by-type.zip\"\r\nContent-Transfer-Encoding: base64\r\n\r\nNQ==\r\n"
        "--outer--\r\n";
    const TIncomingLetter parsed(Store(letter), "CP1251");
    const QList<TIncomingLetter::TPart>& parts = parsed.Parts();
    ASSERT_EQ(parts.size(), 6);
    EXPECT_FALSE(parts[0].IsAttachment);
    // The last part has no Content-Disposition at all; the name in its Content-Type is enough to
    // make it an attachment.
    const QStringList expected{name, name, name, name, "by-type.zip"};
    // Each body decodes to its own part number, MQ== to "1" and NQ== to "5", so a shifted index
    // shows up as wrong content. All parts are saved to the same out.bin, so saving must also
    // replace what an earlier round left there.
    for (int i = 1; i < 6; ++i) {
        EXPECT_TRUE(parts[i].IsAttachment) << i;
        EXPECT_EQ(parts[i].FileName, expected[i - 1]) << i;
        parsed.SaveAttachment(i, Path("out.bin"));
        EXPECT_EQ(ReadFile(Path("out.bin")), QByteArray::number(i)) << i;
    }
}

// A letter without multipart structure lists its body as a part only when it is an attachment.
// That attachment then has index 0, not 1 as in the multipart letters, where the text comes first.
TEST_F(IncomingLetterTest, PartsOfSinglePartLetters)
{
    const QByteArray plain = Letter({"Subject: x"}, "just text\r\n");
    EXPECT_TRUE(TIncomingLetter(Store(plain), "CP1251").Parts().isEmpty());

    const QByteArray single = Letter({"Subject: x", "MIME-Version: 1.0", "Content-Type: application/zip",
                                      "Content-Disposition: attachment; filename=\"AB1.zip\"",
                                      "Content-Transfer-Encoding: base64"},
                                     "UEsFBg==\r\n");
    const TIncomingLetter parsed(Store(single), "CP1251");
    ASSERT_EQ(parsed.Parts().size(), 1);
    EXPECT_EQ(parsed.Parts()[0].FileName, "AB1.zip");
    parsed.SaveAttachment(0, Path("AB1.zip"));
    // UEsFBg== stands for these four bytes; the control bytes must arrive unchanged.
    EXPECT_EQ(ReadFile(Path("AB1.zip")), QByteArray("PK\x05\x06"));
}

TEST_F(IncomingLetterTest, BrokenBase64IsRefusedAndLeavesNoFile)
{
    // Three kinds of damage: a character outside the alphabet, ten characters without the two '='
    // that should fill the last group, and more data after the padding. A lenient decoder would
    // accept some of these and save a damaged archive.
    const QList<QByteArray> broken{"QUJD*REVG\r\n", "QUJDREVGRw\r\n", "QUI=QUJD\r\n"};
    for (const QByteArray& body : broken) {
        TAttachment attachment;
        attachment.NameParams = "filename=\"a.zip\"";
        attachment.RawBody = body;
        const TIncomingLetter parsed(Store(MultipartLetter("x", {}, {attachment})), "CP1251");
        // Parsing such a letter still succeeds. The error comes only when the attachment is saved,
        // and no partly written file may remain then.
        ASSERT_EQ(parsed.Parts().size(), 2);
        EXPECT_THROW(parsed.SaveAttachment(1, Path("a.zip")), TMailError) << body.constData();
        EXPECT_FALSE(QFile::exists(Path("a.zip")));
    }
}

TEST_F(IncomingLetterTest, QuotedPrintablePartsAreDecoded)
{
    TAttachment qp;
    qp.NameParams = "filename=\"q.txt\"";
    qp.Encoding = "quoted-printable";
    // "=C3=A9" is two bytes that must be saved as they are, without a change of charset. The "="
    // before the line break is a soft break: it vanishes together with the CRLF, while the space
    // in front of it stays, giving "é soft".
    qp.RawBody = "caf=C3=A9 =\r\nsoft";
    const TIncomingLetter parsed(Store(MultipartLetter("x", {}, {qp})), "CP1251");
    parsed.SaveAttachment(1, Path("q.txt"));
    EXPECT_EQ(ReadFile(Path("q.txt")), QByteArray("caf\xc3\xa9 soft"));
}

// The constructor itself reports a file that is not there, so no half-built letter reaches the
// caller.
TEST_F(IncomingLetterTest, NotALetterFileThrows)
{
    EXPECT_THROW(TIncomingLetter(Path("missing.eml"), "CP1251"), TMailError);
}

class OutgoingLetterTest : public SandboxTest {};

// Round trip through the program's own writer and reader, with a Cyrillic subject and file name
// and 307200 bytes of binary content.
TEST_F(OutgoingLetterTest, ComposedLetterReadsBackWithEverythingIntact)
{
    TScopedVirtualClock clock;
    const QByteArray data = RandomBytes(300 * 1024);
    const QString archive = Path(QStringLiteral("Обмен ЦБ.zip"));
    WriteFile(archive, data);
    TOutgoingLetter letter;
    letter.Sender = "base@example.org";
    letter.Recipients = {"peer@example.org"};
    letter.Subject = QStringLiteral("Выгрузка ЦБ 1CV7");
    letter.Date = QDateTime(QDate(2026, 5, 4), QTime(9, 15, 20));
    letter.AttachmentPath = archive;
    WriteOutgoingLetter(letter, Path("out.eml"));

    const QByteArray raw = ReadFile(Path("out.eml"));
    // The cast is needed because plain char may be signed: byte 0xFF would then compare as -1 and
    // pass. ASSERT stops at the first bad byte, where EXPECT could print thousands of failures.
    for (const char c : raw)
        ASSERT_LT(static_cast<uchar>(c), 0x80) << "8-bit byte in the composed letter";
    EXPECT_TRUE(raw.contains("From: base@example.org\r\n"));
    EXPECT_TRUE(raw.contains("To: peer@example.org\r\n"));

    const TIncomingLetter parsed(Path("out.eml"), "CP1251");
    EXPECT_EQ(parsed.Headers().Subject, letter.Subject);
    EXPECT_EQ(parsed.Headers().Date, letter.Date);
    // The writer puts a text part in front of the archive even though the test sets no text, so
    // the attachment is part 1.
    ASSERT_EQ(parsed.Parts().size(), 2);
    EXPECT_FALSE(parsed.Parts()[0].IsAttachment);
    EXPECT_EQ(parsed.Parts()[1].FileName, QStringLiteral("Обмен ЦБ.zip"));
    parsed.SaveAttachment(1, Path("back.zip"));
    EXPECT_EQ(ReadFile(Path("back.zip")), data);
}

// A FIFO in the archive's place would block a plain open until a writer came.
TEST_F(OutgoingLetterTest, MissingOrNonRegularFileThrowsAtOnce)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.zip")).constData(), 0644), 0);
    // The reasons are compared as prefixes, so the messages may go on with further detail after
    // them.
    const struct {
        const char* name;
        QString reason;
    } cases[] = {
        {"none.zip", "Файл для отправки не открыт: не удалось открыть файл \"" + Path("none.zip") + "\""},
        {"fifo.zip", "Файл для отправки не открыт: \"" + Path("fifo.zip") + "\" не является обычным файлом"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sender, recipients and subject stay unset. The expected reasons therefore also show that
        // the attachment problem is what gets reported for such a letter.
        TOutgoingLetter letter;
        letter.AttachmentPath = Path(QString::fromLatin1(c.name));
        letter.Date = QDateTime::currentDateTime();
        try {
            WriteOutgoingLetter(letter, Path("out.eml"));
            ADD_FAILURE() << "written";
        } catch (const TMailError& e) {
            EXPECT_TRUE(e.Message().startsWith(c.reason)) << e.Message().toStdString();
        }
    }
}

// The flag selects the rule. Without it the subject is compared with the header text, ignoring
// case and outer blanks, and a blank header matches nothing. With it the subject must carry the
// code, either in a file name such as AB1.zip or after a '|'; AB0.zip does not count for code AB.
TEST(SubjectMatch, OneCodeAndSeveralCodes)
{
    const struct {
        QString subject, code, header;
        bool several, expected;
    } cases[] = {
        {"Обмен ЦБ за май", "", "обмен цб", false, true},
        {"  ОБМЕН ЦБ  ", "", "  Обмен цб ", false, true},
        {"Обмен ЦБ", "", "", false, false},
        {"Обмен ЦБ", "", "   ", false, false},
        {"Обмен филиала", "", "Обмен ЦБ", false, false},
        {"file ab1.zip", "AB", "", true, true},
        {"AB1.ZIP", "ab", "", true, true},
        {"1CV7 data transfer |AB", "AB", "", true, true},
        {"AB0.zip", "AB", "", true, false},
        {"CD1.zip", "AB", "", true, false},
        {"|аб", "АБ", "", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubjectMatchesCode(c.subject, c.code, c.header, c.several), c.expected)
            << c.subject.toStdString() << " / " << c.code.toStdString() << " / " << c.header.toStdString();
}

class OneCSubjectTest : public SandboxTest {
protected:
    // Uses EXPECT throughout because ASSERT can only be used in functions returning void. A failed
    // step is thus reported, but the path is still returned and the test goes on.
    QString MakeArchive(const QString& name, const QString& password, const QMap<QString, QByteArray>& entries)
    {
        const QString path = Path(name);
        TZipArchive zip;
        EXPECT_TRUE(zip.Open(path, TZipArchive::TMode::Create, ZipPasswordBytes(password, "CP1251")))
            << zip.LastError().toStdString();
        // QMap walks its keys in sorted order, so "1Cv77Dld.dat" is added before "1Cv77Dld.id"
        // whatever order the test lists them in. The reader must find the id entry by name, not by
        // position.
        for (auto it = entries.begin(); it != entries.end(); ++it)
            EXPECT_TRUE(zip.AddFromMemory(it.key(), it.value()));
        // The archive has to be closed before its path is handed out, since the tests open the
        // file again through OneCFormatSubject.
        EXPECT_TRUE(zip.Close()) << zip.LastError().toStdString();
        return path;
    }
};

// An archive that cannot give a subject, whether through a wrong password, no id entry, a missing
// file or content that is no zip, yields an empty string and no exception.
TEST_F(OneCSubjectTest, ReadFromTheIdEntryWithThePassword)
{
    // The subject takes the third, sixth and eighth comma-separated fields. Blanks around them and
    // the quotes are dropped, so ' "Центральная база" ' becomes Центральная база.
    const QByteArray id = EncodeText(QStringLiteral("1, 2, ЦБ , 4, 5, \"Центральная база\" , 7, \"Филиал №1\",9"), "CP1251");
    const QString expected = QStringLiteral("1CV7 data transfer file. ЦБ Центральная база Филиал №1");
    const QString locked = MakeArchive("AB0.zip", QStringLiteral("пароль"), {{"1Cv77Dld.id", id}, {"1Cv77Dld.dat", "x"}});
    const QString open = MakeArchive("CD0.zip", {}, {{"1Cv77Dld.id", id}});
    const QString without = MakeArchive("EF0.zip", {}, {{"1Cv77Dld.dat", "x"}});

    EXPECT_EQ(OneCFormatSubject(locked, QStringLiteral("пароль"), "CP1251"), expected);
    EXPECT_EQ(OneCFormatSubject(locked, QStringLiteral("другой"), "CP1251"), QString());
    EXPECT_EQ(OneCFormatSubject(open, {}, "CP1251"), expected);
    EXPECT_EQ(OneCFormatSubject(without, {}, "CP1251"), QString());
    EXPECT_EQ(OneCFormatSubject(Path("missing.zip"), {}, "CP1251"), QString());
    WriteFile(Path("junk.zip"), "not a zip");
    EXPECT_EQ(OneCFormatSubject(Path("junk.zip"), {}, "CP1251"), QString());
}

// With three fields only the code exists. The sixth and eighth count as empty, but their
// separating spaces are kept, which is why the expected text ends in two blanks.
TEST_F(OneCSubjectTest, ShortIdGivesEmptyFields)
{
    const QString path = MakeArchive("AB0.zip", {}, {{"1Cv77Dld.id", "a,b,CODE"}});
    EXPECT_EQ(OneCFormatSubject(path, {}, "CP1251"), QStringLiteral("1CV7 data transfer file. CODE  "));
}

namespace {

// A letter whose one attachment part carries the given Content-Type and
// Content-Disposition header values.
QByteArray LetterWithNamedPart(const QByteArray& contentType, const QByteArray& disposition)
{
    QByteArray part = "--=_b0\r\nContent-Type: " + contentType + "\r\nContent-Transfer-Encoding: base64\r\n";
    // An empty value leaves the header out altogether, which is how a part named only by its
    // Content-Type is made.
    if (!disposition.isEmpty())
        part += "Content-Disposition: " + disposition + "\r\n";
    part += "\r\n" + QByteArray("payload").toBase64() + "\r\n";
    // The boundary is quoted because '=' is not allowed in an unquoted parameter value.
    return Letter({"From: peer@example.org", "Subject: names", "MIME-Version: 1.0",
                   "Content-Type: multipart/mixed; boundary=\"=_b0\""},
                  "--=_b0\r\nContent-Type: text/plain\r\n\r\ntext\r\n" + part + "--=_b0--\r\n");
}

} // namespace

// All cases must give the same name, so the table varies only how it is written. In the case with
// every form at once the forms agree, so it says nothing about which of them wins. The raw CP1251
// case depends on the charset passed to TIncomingLetter.
TEST_F(IncomingLetterTest, AttachmentNamesAreReadInEveryFormMailProgramsWrite)
{
    const QString name = QStringLiteral("Обмен ЦБ.zip");
    const QByteArray utf8Word = "\"" + EncodedWord(name, "UTF-8") + "\"";
    const QByteArray cp1251Word = "\"" + EncodedWord(name, "windows-1251", 'Q') + "\"";
    const QByteArray extended = "UTF-8''" + name.toUtf8().toPercentEncoding();
    const QByteArray koiExtended = "koi8-r''" + EncodeText(name, "KOI8-R").toPercentEncoding();
    // For the case in pieces the cut is made at the first '%' from position 30 on, so no %XX
    // escape is split. The prefix UTF-8'' takes 7 characters and each Cyrillic letter 6, so the
    // cut falls at 31, after "Обме". The charset stays in the first piece only.
    const struct {
        const char* what;
        QByteArray contentType, disposition;
    } cases[] = {
        {"RFC 2047 name= only (Outlook Express)", "application/octet-stream; name=" + cp1251Word, ""},
        {"RFC 2047 filename=", "application/zip", "attachment; filename=" + utf8Word},
        {"RFC 2231 filename*=", "application/zip", "attachment; filename*=" + extended},
        {"RFC 2231 in pieces", "application/zip",
         "attachment; filename*0*=" + extended.left(extended.indexOf('%', 30)) + "; filename*1*="
             + extended.mid(extended.indexOf('%', 30))},
        {"RFC 2231 in KOI8-R", "application/zip", "attachment; filename*=" + koiExtended},
        {"every form at once", "application/octet-stream; name=" + utf8Word + "; name*=" + extended,
         "attachment; filename=" + utf8Word + "; filename*=" + extended},
        {"raw CP1251 (old Windows programs)", "application/octet-stream",
         "attachment; filename=\"" + EncodeText(name, "CP1251") + "\""},
    };
    int round = 0;
    for (const auto& c : cases) {
        // Each case gets its own file, l1.eml onwards, so the letter of a failed case can be told
        // from the others.
        const QString path = Path(QStringLiteral("l%1.eml").arg(++round));
        WriteFile(path, LetterWithNamedPart(c.contentType, c.disposition));
        const TIncomingLetter parsed(path, "CP1251");
        ASSERT_EQ(parsed.Parts().size(), 2) << c.what;
        EXPECT_TRUE(parsed.Parts()[1].IsAttachment) << c.what;
        EXPECT_EQ(parsed.Parts()[1].FileName, name) << c.what;
    }
}

// As widely used mail programs send it: RFC 2231 in Content-Disposition, RFC
// 2047 words only in Content-Type's name. This program and Python read the
// name; munpack, which knows neither form, saves the content whole.
TEST_F(OutgoingLetterTest, CyrillicFileNameGoesOutAsMailProgramsSendItAndOtherProgramsReadIt)
{
    TScopedVirtualClock clock;
    const QString name = QStringLiteral("Обмен данными центральной базы с филиалом №1 за май.zip");
    WriteFile(Path(name), "archive bytes");
    TOutgoingLetter letter;
    letter.Sender = "base@example.org";
    letter.Recipients = {"peer@example.org", "copy@example.org"};
    letter.Subject = QStringLiteral("Обмен");
    letter.Date = QDateTime(QDate(2026, 5, 4), QTime(9, 0));
    letter.AttachmentPath = Path(name);
    WriteOutgoingLetter(letter, Path("out.eml"));

    const QByteArray raw = ReadFile(Path("out.eml"));
    EXPECT_TRUE(raw.contains("To: peer@example.org, copy@example.org\r\n")) << raw.left(400).constData();
    EXPECT_TRUE(raw.contains("\tname=\"=?UTF-8?B?")) << raw.constData();
    // %D0%9E is the UTF-8 form of the first letter, О. The name is long enough to need numbered
    // pieces, hence filename*0* and not filename*.
    EXPECT_TRUE(raw.contains("filename*0*=UTF-8''%D0%9E")) << raw.constData();
    EXPECT_FALSE(raw.contains("filename=\"=?")) << "no RFC 2047 words in Content-Disposition: " << raw.constData();
    // The class before "name" keeps the pattern from matching inside "filename*", where the
    // preceding character is an 'e'.
    EXPECT_FALSE(QString::fromLatin1(raw).contains(QRegularExpression("[\\s;]name\\*")))
        << "no RFC 2231 in Content-Type: " << raw.constData();
    EXPECT_FALSE(raw.contains("iso-8859-5")) << raw.constData();
    // Splitting at LF leaves the CR on each line, so 78 counts it and allows 77 visible
    // characters. The last piece, after the final LF, is empty and therefore exempt from the CR
    // check.
    for (const QByteArray& line : raw.split('\n')) {
        EXPECT_LE(line.size(), 78) << line.constData();
        EXPECT_TRUE(line.isEmpty() || line.endsWith('\r')) << "bare LF in " << line.constData();
    }

    const TIncomingLetter parsed(Path("out.eml"), "CP1251");
    ASSERT_EQ(parsed.Parts().size(), 2);
    EXPECT_EQ(parsed.Parts()[1].FileName, name);

    // Each form alone names the file, for this program and for Python's email
    // package: the RFC 2047 words as older readers see them, then everything.
    QByteArray wordsOnly;
    // Dropping whole lines works because the writer folds the header, so the filename* pieces do
    // not share a line with other parameters. The kept lines still have their CR, and adding LF
    // restores the CRLF ends.
    for (const QByteArray& line : raw.split('\n'))
        if (!line.contains("filename*"))
            wordsOnly += line + '\n';
    // With its parameters gone, Content-Disposition would end in a semicolon with nothing after
    // it, so that is removed too.
    wordsOnly.replace("attachment;\r\n", "attachment\r\n");
    WriteFile(Path("words.eml"), wordsOnly);
    // value(1) returns a default part if the list is too short, so a parsing failure appears as a
    // wrong name and not as an access out of range.
    EXPECT_EQ(TIncomingLetter(Path("words.eml"), "CP1251").Parts().value(1).FileName, name) << wordsOnly.constData();
    // The checks that rely on outside programs come last, so those of the program's own reader
    // have already run.
    REQUIRE_TOOL("/usr/bin/python3");
    for (const QString& file : {Path("words.eml"), Path("out.eml")}) {
        // policy.default is needed for iter_attachments, which the older message class lacks.
        // get_filename falls back to the Content-Type name when Content-Disposition has none, as
        // in words.eml. Writing encoded bytes to stdout.buffer keeps the result UTF-8 whatever the
        // locale.
        const TToolRun python = RunTool(
            "/usr/bin/python3",
            {"-c", "import email,sys; from email import policy;"
                   "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=policy.default);"
                   "sys.stdout.buffer.write([p.get_filename() for p in m.iter_attachments()][0].encode())",
             file});
        EXPECT_EQ(QString::fromUtf8(python.output), name) << file.toStdString();
    }
    REQUIRE_TOOL("munpack");
    ASSERT_TRUE(QDir().mkpath(Path("munpack")));
    // munpack gets a directory of its own, so the files found there afterwards are the ones it
    // unpacked.
    const TToolRun munpack = RunTool("munpack", {"-f", "-q", Path("out.eml")}, Path("munpack"));
    EXPECT_EQ(munpack.exitCode, 0) << munpack.output.toStdString();
    // munpack may put the letter's text into a .desc file beside the attachment, so those are
    // filtered out before counting. The saved name is not checked, only the content.
    const QStringList saved = QDir(Path("munpack")).entryList({"*"}, QDir::Files).filter(QRegularExpression("^(?!.*\\.desc$)"));
    ASSERT_EQ(saved.size(), 1) << saved.join(' ').toStdString();
    EXPECT_EQ(ReadFile(Path("munpack/" + saved.first())), "archive bytes");
}
