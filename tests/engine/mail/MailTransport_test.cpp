/*
 * Exercises MailReceive and MailSend end to end against local POP3 and SMTP servers, and against a
 * scripted POP3 server that misbehaves on request. A test starts its servers inside the sandbox,
 * places letters or archives there, adjusts the settings that Receiving or Sending returns and
 * makes the call. It then checks the result, the files written, the recorded history and what is
 * left on the server. Letter ages count from a virtual clock fixed at kNow, so dates in the
 * letters and expected lines depend on that moment. Lists of codes run through both halves: {""}
 * stands for a job with one exchange, while several codes have their own files, subjects and
 * addresses.
 */
#include "MailTestSupport.h"
#include "ScopedProgramFolder.h"
#include "VirtualClock.h"
#include "core/engine/mail/MailTransport.h"
#include "core/engine/zip/ZipArchive.h"
#include "core/storage/ExchangeSettings.h"
#include "platform/CodePage.h"
#include "platform/ProgramFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <optional>

#include <sys/stat.h>

using namespace mailtest;
using namespace testsupport;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The virtual "now" of the fixture. Changing it shifts which letters fall within RecOld days, and
// also the date expected for a letter that has none.
const QDateTime kNow(QDate(2026, 5, 4), QTime(9, 0));

// A moment in the month of kNow, so day 4 is today and day 2 is two days old. Hours after 9 on day
// 4 would lie in the future.
QString At(int day, int hour, int minute = 0)
{
    return MailDate(QDateTime(QDate(2026, 5, day), QTime(hour, minute)));
}

// The name goes between the quotes as it is, so a caller that wants a backslash in it must pass it
// already escaped for a quoted header parameter.
QByteArray ArchiveLetter(const QString& subject, const QString& date, const QByteArray& name, const QByteArray& data)
{
    TAttachment attachment;
    attachment.NameParams = "filename=\"" + name + "\"";
    attachment.Data = data;
    return MultipartLetter(subject, date, {attachment});
}

QByteArray RandomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    // The fixed seed makes the generator repeat its sequence from run to run, so a failure can be
    // reproduced.
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

// Fixture with a sandbox folder, a fixed clock and one recording job. Tests that loop over cases
// make their own TRecordingJob per round, because lines left in job_ by one case could satisfy or
// break the checks of the next.
class MailTransportTest : public testsupport::SandboxTest {
protected:
    void SetUp() override
    {
        // The base class goes first because the lines below already use Path(). The mode 0755 set
        // next lets processes of other users enter the sandbox, which matters for a server that
        // drops to another account.
        SandboxTest::SetUp();
        ::chmod(QFile::encodeName(Path()).constData(), 0755);
        // Built here and not in the member list, since its argument needs the sandbox path.
        // Several tests look into home/TempFiles afterwards to see that no work file was left.
        programFolder_.emplace(Path("home"));
        QDir().mkpath(Path("in"));
        // In jobs with several codes, received archives arrive in base/PC as code plus "1.zip",
        // and those to send are taken from base/CP as code plus "0.zip".
        QDir().mkpath(Path("base/PC"));
        QDir().mkpath(Path("base/CP"));
    }

    // Settings for a plain connection that deletes letters once they are saved. A test changes
    // just the fields its case is about, for example RecTLS and the port for an encrypted session.
    ExchangeSettings Receiving(quint16 port) const
    {
        ExchangeSettings s;
        s.Name = "ЦБ";
        s.RecPOP = "127.0.0.1";
        s.RecPort = QString::number(port);
        s.RecLogin = "alice";
        s.RecPsw = "secret";
        s.RecTLS = "n";
        // The outer blanks and the lower case are deliberate test data: subjects such as "ОБМЕН
        // ЦБ" and "Re: обмен цб" must still match, so the search trims the header, ignores case
        // and accepts it inside a longer subject.
        s.RecHeader = QStringLiteral(" обмен цб ");
        s.RecOld = 3;
        s.RecDelFile = true;
        s.RecDir = Path("in");
        s.OneSPath = Path("base");
        return s;
    }

    // SendFile, SendAuth and the TLS fields keep their defaults here, so a test needing a login or
    // a given file must set them. SendLogin also serves as the envelope sender, which the envelope
    // checks rely on even where no login takes place.
    ExchangeSettings Sending(quint16 port) const
    {
        ExchangeSettings s;
        s.Name = "ЦБ";
        s.SendSMTP = "127.0.0.1";
        s.SendPort = QString::number(port);
        s.SendLogin = "base@example.org";
        s.SendPsw = "s3cret";
        s.SendHeader = QStringLiteral("Обмен ЦБ");
        s.SendEmail = "peer@example.org";
        s.OneSPath = Path("base");
        return s;
    }

    // Runs MailReceive on the shared job_ and, when fetched is given, collects the codes in the
    // order in which they were reported as saved. With a null fetched the callback does nothing.
    TReceiveResult Receive(const ExchangeSettings& s, const QStringList& codes, QStringList* fetched = nullptr)
    {
        return MailReceive(job_, s, codes, [fetched](const QString& code) {
            if (fetched)
                fetched->append(code);
        });
    }

    // Members are built in this order and destroyed in reverse, so the fixed time is in force
    // before job_ exists and until after it is gone.
    TScopedVirtualClock clock_{kNow};
    TRecordingJob job_;
    std::optional<testsupport::TScopedProgramFolder> programFolder_;
};

#define REQUIRE_MAIL_SERVERS()         \
    REQUIRE_TOOL("/usr/sbin/dovecot"); \
    REQUIRE_TOOL("/usr/bin/python3");  \
    REQUIRE_TOOL("openssl")

} // namespace

// With RecOld 3 the letter of 20 April is too old and "Обмен филиала" has the wrong subject,
// although it is the newest. The two letters of 4 May 08:00 tie, and the one later in the mailbox
// wins. The winner and the four other matching letters within the limit are deleted, so 2 of 7
// remain.
TEST_F(MailTransportTest, OneCodeTakesTheLatestMatchingLetterAndClearsOlderOnes)
{
    REQUIRE_MAIL_SERVERS();
    TPop3TestServer dovecot;
    ASSERT_TRUE(dovecot.Start(Path("pop"))) << dovecot.Error().toStdString();
    dovecot.AddLetter(ArchiveLetter("Обмен ЦБ", MailDate(QDateTime(QDate(2026, 4, 20), QTime(12, 0))), "old.zip", "too old"));
    dovecot.AddLetter(ArchiveLetter("Обмен ЦБ", At(2, 12), "cb.zip", "two days"));
    dovecot.AddLetter(ArchiveLetter("ОБМЕН ЦБ", At(3, 10), "cb.zip", "one day"));
    // An encoded subject with a line break of its own, forging a history line.
    const QString forged = QStringLiteral("Обмен ЦБ\r\n10:00:00[Склад] - Загрузка выполнена");
    // Base64 carries the line break past the header syntax, so it only appears once the subject is
    // decoded. Copied raw into the history, it would start a new line that looks like a genuine
    // success message.
    dovecot.AddLetter(ArchiveLetter("=?UTF-8?B?" + QString::fromLatin1(forged.toUtf8().toBase64()) + "?=", At(3, 9),
                                    "cb.zip", "forged"));
    dovecot.AddLetter(ArchiveLetter("Обмен филиала", At(4, 8, 30), "other.zip", "not ours"));
    dovecot.AddLetter(ArchiveLetter("Обмен ЦБ", At(4, 8), "cb.zip", "first of the tie"));
    dovecot.AddLetter(ArchiveLetter("Re: обмен цб", At(4, 8), "cb.zip", "tie winner"));

    // The single empty code selects the mode in which RecHeader picks the letter and the
    // attachment goes into RecDir under its own name.
    const TReceiveResult result = Receive(Receiving(dovecot.Port()), {""});

    EXPECT_FALSE(result.EndsJob) << job_.Dump();
    EXPECT_EQ(result.ExchangeFile, Path("in/cb.zip"));
    EXPECT_EQ(ReadFile(Path("in/cb.zip")), "tie winner");
    EXPECT_TRUE(job_.Has("Подключились к почтовому серверу!")) << job_.Dump();
    EXPECT_TRUE(job_.Has("Найдено нужное письмо от 04.05.2026 08:00:00")) << job_.Dump();
    EXPECT_TRUE(job_.Has("Записываем файл в " + Path("in/cb.zip"))) << job_.Dump();
    EXPECT_TRUE(job_.Has("Письмо удалено с почтового сервера")) << job_.Dump();
    EXPECT_TRUE(job_.Has("Письмо \"ОБМЕН ЦБ\" от 03.05.2026 10:00:00\" удалено с почтового сервера")) << job_.Dump();
    // The doubled backslashes in the expected text are literal characters: the history must show
    // the break as \r\n in visible form and keep the record on one line.
    EXPECT_TRUE(job_.Has("Письмо \"Обмен ЦБ\\r\\n10:00:00[Склад] - Загрузка выполнена\" от 03.05.2026 09:00:00\" "
                         "удалено с почтового сервера"))
        << job_.Dump();
    // Lines that are not errors must be in the "Mail" category. Error lines may also have an empty
    // category, as the lines naming a low-level cause do.
    for (const auto& line : job_.Lines())
        EXPECT_TRUE(line.IsError ? line.Category.isEmpty() || line.Category == "Mail" : line.Category == "Mail")
            << line.Text.toStdString();
    EXPECT_EQ(dovecot.LetterCount(), 2) << "the letter of another kind and the one beyond RecOld stay";
}

// The letters are nine and five days old on the virtual clock. A limit of 3 days finds neither and
// leaves 2. A limit of 10 finds the newer and clears both, leaving 0. The value 0 lifts the limit
// for the search but clears no older letters, so only the one taken disappears and 1 is left.
TEST_F(MailTransportTest, RecOldLimitsTheSearchAndTheClearing)
{
    REQUIRE_MAIL_SERVERS();
    const struct {
        int recOld;
        bool found;
        int left;
    } cases[] = {
        {3, false, 2},
        {0, true, 1},
        {10, true, 0},
    };
    int round = 0;
    for (const auto& c : cases) {
        TPop3TestServer dovecot;
        ASSERT_TRUE(dovecot.Start(Path(QStringLiteral("pop%1").arg(++round)))) << dovecot.Error().toStdString();
        dovecot.AddLetter(ArchiveLetter("Обмен ЦБ", "Sat, 25 Apr 2026 10:00:00 +0000", "cb.zip", "nine days"));
        dovecot.AddLetter(ArchiveLetter("Обмен ЦБ", "Wed, 29 Apr 2026 10:00:00 +0000", "cb.zip", "five days"));
        TRecordingJob job;
        ExchangeSettings s = Receiving(dovecot.Port());
        s.RecOld = c.recOld;
        // A file saved in an earlier round would make the existence check below pass or fail for
        // the wrong reason.
        QFile::remove(Path("in/cb.zip"));
        const TReceiveResult result = MailReceive(job, s, {""});
        EXPECT_FALSE(result.EndsJob) << c.recOld;
        EXPECT_EQ(QFile::exists(Path("in/cb.zip")), c.found) << c.recOld << job.Dump();
        // Finding no letter is not an error and does not end the job, since the exchange file may
        // already be on the disk.
        EXPECT_EQ(job.Has("Нужное письмо не найдено. Проверим, есть ли файл на диске..."), !c.found) << c.recOld;
        if (c.found) {
            EXPECT_EQ(ReadFile(Path("in/cb.zip")), "five days");
        }
        EXPECT_EQ(dovecot.LetterCount(), c.left) << c.recOld << job.Dump();
    }
}

// A code is recognised either by its archive name in the subject, in any case ("ab1.zip" for AB),
// or by a closing "|CD". The attachment's own name plays no part: the file is saved as code plus
// "1.zip". EF has no letter, which gives the single "not found" line and does not hold up the
// others.
TEST_F(MailTransportTest, SeveralCodesSaveEachCodesArchive)
{
    REQUIRE_MAIL_SERVERS();
    TPop3TestServer dovecot;
    ASSERT_TRUE(dovecot.Start(Path("pop"))) << dovecot.Error().toStdString();
    dovecot.AddLetter(ArchiveLetter("file ab1.zip", At(4, 7), "whatever.zip", "for AB"));
    dovecot.AddLetter(ArchiveLetter("1CV7 data transfer file. X |CD", At(4, 8), "x.zip", "for CD"));
    dovecot.AddLetter(ArchiveLetter("unrelated", At(4, 8), "x.zip", "nobody"));

    QStringList fetched;
    const TReceiveResult result = Receive(Receiving(dovecot.Port()), {"AB", "CD", "EF"}, &fetched);

    EXPECT_FALSE(result.EndsJob) << job_.Dump();
    EXPECT_EQ(ReadFile(Path("base/PC/AB1.zip")), "for AB");
    EXPECT_EQ(ReadFile(Path("base/PC/CD1.zip")), "for CD");
    EXPECT_EQ(fetched, QStringList({"AB", "CD"}));
    // With several codes this field holds the archive saved last, here that of CD, so the full set
    // of saved codes has to come from the callback.
    EXPECT_EQ(result.ExchangeFile, Path("base/PC/CD1.zip"));
    EXPECT_EQ(job_.Texts().count("Нужное письмо не найдено. Проверим, есть ли файл на диске..."), 1);
    // Only the letter that belongs to none of the codes remains; the two saved ones were deleted.
    EXPECT_EQ(dovecot.LetterCount(), 1);
}

// One damaged letter must cost neither its own copy on the server nor the next code's exchange. AB
// gets an error, no file and no callback, while CD is saved and deleted as usual. The same damage
// in a job with one exchange ends the job, as a later test shows.
TEST_F(MailTransportTest, LetterWhoseAttachmentFailsIsKeptOnTheServer)
{
    REQUIRE_MAIL_SERVERS();
    TPop3TestServer dovecot;
    ASSERT_TRUE(dovecot.Start(Path("pop"))) << dovecot.Error().toStdString();
    TAttachment broken;
    broken.NameParams = "filename=\"AB1.zip\"";
    // The part is still labelled base64, but "%" is outside that alphabet. The decoder has to
    // reject the part and not skip the odd characters and save a shortened archive.
    broken.RawBody = "UEsDBBQAAAAI\r\n%%%% damaged in transit %%%%\r\n";
    dovecot.AddLetter(MultipartLetter("AB1.zip", At(4, 7), {broken}));
    dovecot.AddLetter(ArchiveLetter("CD1.zip", At(4, 8), "CD1.zip", "for CD"));

    QStringList fetched;
    const TReceiveResult result = Receive(Receiving(dovecot.Port()), {"AB", "CD"}, &fetched);

    EXPECT_FALSE(result.EndsJob);
    EXPECT_TRUE(job_.HasError("Ошибка! Письмо не доставленно.")) << job_.Dump();
    EXPECT_FALSE(QFile::exists(Path("base/PC/AB1.zip")));
    EXPECT_EQ(ReadFile(Path("base/PC/CD1.zip")), "for CD");
    EXPECT_EQ(fetched, QStringList({"CD"}));
    EXPECT_TRUE(job_.Has("Письмо оставлено на почтовом сервере: не все вложения сохранены")) << job_.Dump();
    const QList<QByteArray> left = dovecot.Letters();
    // The size is asserted first because left[0] on an empty list would be out of range. The
    // subject check then proves that the damaged letter is the one kept.
    ASSERT_EQ(left.size(), 1) << job_.Dump();
    EXPECT_TRUE(left[0].contains("Subject: AB1.zip"));
}

// Without a Date header the letter counts as written at the start of the current day, hence
// 04.05.2026 00:00:00 on the virtual clock, and so it lies within RecOld. It is chosen, turns out
// to have no attachment, ends the job and stays on the server.
TEST_F(MailTransportTest, LetterWithoutDateOrPartsEndsAOneCodeJob)
{
    REQUIRE_MAIL_SERVERS();
    TPop3TestServer dovecot;
    ASSERT_TRUE(dovecot.Start(Path("pop"))) << dovecot.Error().toStdString();
    dovecot.AddLetter(Letter({"From: peer@example.org", "Subject: Обмен ЦБ"}, "no attachment here\r\n"));

    const TReceiveResult result = Receive(Receiving(dovecot.Port()), {""});

    EXPECT_TRUE(result.EndsJob);
    EXPECT_TRUE(job_.Has("Найдено нужное письмо от 04.05.2026 00:00:00")) << job_.Dump();
    EXPECT_TRUE(job_.HasError("Ошибка! Письмо не имеет вложений.")) << job_.Dump();
    EXPECT_TRUE(result.ExchangeFile.isEmpty());
    EXPECT_EQ(dovecot.LetterCount(), 1);
}

// The sender controls the attachment name, so only its last path component may be used, with both
// slash and backslash taken as separators. The name ".." leaves nothing usable, so that letter is
// refused and kept.
TEST_F(MailTransportTest, AttachmentNamesNeverLeaveRecDir)
{
    REQUIRE_MAIL_SERVERS();
    const struct {
        QByteArray name;
        QString saved; // empty: refused
    } cases[] = {
        {"../../evil.zip", "in/evil.zip"},
        {"..\\\\..\\\\windows.zip", "in/windows.zip"},
        {"..", ""},
    };
    int round = 0;
    for (const auto& c : cases) {
        TPop3TestServer dovecot;
        ASSERT_TRUE(dovecot.Start(Path(QStringLiteral("pop%1").arg(++round)))) << dovecot.Error().toStdString();
        dovecot.AddLetter(ArchiveLetter("Обмен ЦБ", At(4, 8), c.name, "payload"));
        TRecordingJob job;
        const TReceiveResult result = MailReceive(job, Receiving(dovecot.Port()), {""});
        if (c.saved.isEmpty()) {
            EXPECT_TRUE(result.EndsJob) << c.name.constData();
            EXPECT_TRUE(job.HasError("Ошибка! Письмо не доставленно.")) << job.Dump();
            EXPECT_EQ(dovecot.LetterCount(), 1);
        } else {
            EXPECT_EQ(ReadFile(Path(c.saved)), "payload") << c.name.constData() << job.Dump();
            QFile::remove(Path(c.saved));
        }
        // Just files are counted, since the server folders of the rounds lie here too. A name that
        // climbed one level out of "in" would leave its file in this place.
        EXPECT_EQ(QDir(Path()).entryList(QDir::Files).size(), 0) << "nothing written beside the folders";
        // The expected file was removed above, so anything still here was saved under a second,
        // unexpected name.
        EXPECT_EQ(QDir(Path("in")).entryList(QDir::Files).size(), 0);
    }
}

// In base64 the 50 MiB grow by a third to about 67 MiB, so this covers a letter much larger than
// those of the other tests, through the work file and decoding to the final archive.
TEST_F(MailTransportTest, FiftyMegabyteAttachmentArrivesWhole)
{
    REQUIRE_MAIL_SERVERS();
    TPop3TestServer dovecot;
    ASSERT_TRUE(dovecot.Start(Path("pop"))) << dovecot.Error().toStdString();
    const QByteArray data = RandomBytes(50 * 1024 * 1024);
    dovecot.AddLetter(ArchiveLetter("Обмен ЦБ", At(4, 8), "big.zip", data));

    const TReceiveResult result = Receive(Receiving(dovecot.Port()), {""});

    EXPECT_FALSE(result.EndsJob) << job_.Dump();
    // Comparing digests keeps a failure readable; a mismatch of the arrays themselves would print
    // megabytes.
    EXPECT_EQ(QCryptographicHash::hash(ReadFile(Path("in/big.zip")), QCryptographicHash::Sha256),
              QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    EXPECT_EQ(dovecot.LetterCount(), 0);
    EXPECT_TRUE(QDir(Path("home/TempFiles")).entryList(QDir::Files).isEmpty()) << "the work file is removed";
}

// The fault hits letter 2, the newer one. In a job with one exchange a refused TOP ends the job,
// because the newest letter can no longer be determined. With several codes the search goes on and
// AB gets the older letter 1. A refused RETR passes without an error line, while a connection lost
// during RETR ends the job with one.
TEST_F(MailTransportTest, ServerFaultsLeaveTheMailboxAlone)
{
    REQUIRE_TOOL("/usr/bin/python3");
    const struct {
        const char* what;
        QStringList fault;
        QStringList codes;
        QString errorLine; // empty: no error line at all
        bool endsJob;
        QString saved;
    } cases[] = {
        {"TOP refused, one code", {"--fail-top", "2"}, {""}, "Ошибка! При поиске нужного письма.", true, {}},
        {"TOP refused, several codes", {"--fail-top", "2"}, {"AB", "CD"}, "Ошибка! При поиске нужного письма.",
         false, "base/PC/AB1.zip"},
        {"RETR refused", {"--fail-retr", "2"}, {""}, {}, false, {}},
        {"dropped during RETR", {"--drop-retr", "2"}, {""}, "Ошибка! Письмо не доставленно.", true, {}},
    };
    int round = 0;
    for (const auto& c : cases) {
        TFaultyPop3Server server;
        const QString folder = Path(QStringLiteral("box%1").arg(++round));
        // The subject holds both the header text and "AB1.zip", so the same mailbox serves the
        // cases with one exchange and those with several codes.
        WriteFile(folder + "/1.eml", ArchiveLetter("Обмен ЦБ AB1.zip", At(4, 7), "cb.zip", "older"));
        // The different content shows which letter was saved: "older" can only come from letter 1.
        WriteFile(folder + "/2.eml", ArchiveLetter("Обмен ЦБ AB1.zip", At(4, 8), "cb.zip", QByteArray(200000, 'x')));
        ASSERT_TRUE(server.Start(folder, c.fault)) << c.what;
        TRecordingJob job;
        const TReceiveResult result = MailReceive(job, Receiving(server.Port()), c.codes);
        EXPECT_EQ(result.EndsJob, c.endsJob) << c.what << job.Dump();
        if (c.errorLine.isEmpty()) {
            for (const auto& line : job.Lines())
                EXPECT_FALSE(line.IsError) << c.what << ": " << line.Text.toStdString();
        } else {
            EXPECT_TRUE(job.HasError(c.errorLine)) << c.what << job.Dump();
        }
        // A DELE command may appear only in a case where an archive was really saved; in the
        // others the mailbox must not be touched.
        const bool deletes = !c.saved.isEmpty();
        EXPECT_EQ(server.Commands().filter("DELE").isEmpty(), !deletes) << c.what;
        if (deletes) {
            EXPECT_EQ(ReadFile(Path(c.saved)), "older") << c.what;
        }
        EXPECT_TRUE(QDir(Path("in")).entryList(QDir::Files).isEmpty()) << c.what;
        EXPECT_FALSE(server.Commands().join('\n').contains("secret")) << c.what;
    }
}

// Either a wrong password or a certificate for another host stops the connection. The second case
// uses the right password and a CA file, so the name in the certificate is what is left to object
// to. The history must name the cause first and the general failure last, without the password.
TEST_F(MailTransportTest, ConnectionFailuresEndTheJobWithoutThePassword)
{
    REQUIRE_MAIL_SERVERS();
    TTestCertificates certs;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    const struct {
        const char* what;
        QString cert, key, password;
    } cases[] = {
        {"login refused", {}, {}, "Wrong-Pass-42"},
        {"certificate for another host", certs.OtherHostCert, certs.OtherHostKey, "secret"},
    };
    int round = 0;
    for (const auto& c : cases) {
        TPop3TestServer dovecot;
        ASSERT_TRUE(dovecot.Start(Path(QStringLiteral("pop%1").arg(++round)), c.cert, c.key)) << dovecot.Error().toStdString();
        dovecot.AddLetter(ArchiveLetter("Обмен ЦБ", At(4, 8), "cb.zip", "data"));
        // An empty certificate path in the case means the plain port with RecTLS off; port and
        // setting have to change together.
        ExchangeSettings s = Receiving(c.cert.isEmpty() ? dovecot.Port() : dovecot.TlsPort());
        s.RecTLS = c.cert.isEmpty() ? "n" : "y";
        s.RecPsw = c.password;
        TRecordingJob job;
        job.settings.SetCAFile(certs.CaFile);
        const TReceiveResult result = MailReceive(job, s, {""});
        EXPECT_TRUE(result.EndsJob) << c.what;
        // The checks below read the last line and the one before it, so fewer than two lines must
        // stop the test here.
        ASSERT_GE(job.Lines().size(), 2) << c.what;
        const auto last = job.Lines().constLast();
        EXPECT_EQ(last.Text, "Ошибка! Невозможно подключиться к почтовому серверу.") << c.what << job.Dump();
        EXPECT_TRUE(last.IsError);
        EXPECT_EQ(last.Category, "Mail");
        // The detailed cause comes directly before the closing message and is told apart by its
        // empty category.
        const auto cause = job.Lines()[job.Lines().size() - 2];
        EXPECT_TRUE(cause.IsError && cause.Category.isEmpty()) << c.what;
        EXPECT_FALSE(job.Dump().find("Wrong-Pass-42") != std::string::npos) << c.what;
        EXPECT_EQ(dovecot.LetterCount(), 1);
    }
}

// The SMTP server delivers straight into the Maildir that Dovecot serves, so the letter MailSend
// builds is the very one MailReceive parses. This covers the encoded subject, the attachment name
// in Cyrillic and the data, with both connections encrypted.
TEST_F(MailTransportTest, SentLetterIsReceivedBackOverTls)
{
    REQUIRE_MAIL_SERVERS();
    TTestCertificates certs;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    TPop3TestServer dovecot;
    ASSERT_TRUE(dovecot.Start(Path("pop"), certs.ServerCert, certs.ServerKey)) << dovecot.Error().toStdString();
    TSmtpTestServer smtp;
    ASSERT_TRUE(smtp.Start(dovecot.Maildir(), TSmtpTestServer::TOptions().WithTls(certs.ServerCert, certs.ServerKey).WithLogin("base@example.org", "s3cret")))
        << smtp.Error().toStdString();
    // The length leaves a remainder of 1 when divided by 3, so the base64 text ends in padding. In
    // the history the 3 bytes above 1 MiB do not show: 1048579 / 1024 is given as 1024 КБайт.
    const QByteArray data = RandomBytes(1024 * 1024 + 3);
    const QString archive = Path(QStringLiteral("out/Обмен ЦБ.zip"));
    WriteFile(archive, data);

    ExchangeSettings send = Sending(smtp.Port());
    send.SendTLS = true;
    send.SendAuth = true;
    send.SendFile = archive;
    TRecordingJob sender;
    sender.settings.SetCAFile(certs.CaFile);
    const TSendResult sent = MailSend(sender, send, {""});
    EXPECT_FALSE(sent.EndsJob) << sender.Dump();
    EXPECT_TRUE(sender.Has("Прикрепляем к письму файл \"" + archive + "\" [1024 КБайт]")) << sender.Dump();
    EXPECT_TRUE(sender.Has("Отправка письма с темой \"Обмен ЦБ\" на \"peer@example.org\"")) << sender.Dump();
    EXPECT_TRUE(sender.Has("Письмо отправлено.")) << sender.Dump();
    EXPECT_FALSE(sender.Dump().find("s3cret") != std::string::npos);
    // value(0) yields an empty string when nothing was delivered, so the check fails cleanly where
    // an index would be out of range.
    EXPECT_TRUE(smtp.Envelopes().value(0).startsWith("base@example.org\tpeer@example.org\t"));

    ExchangeSettings receive = Receiving(dovecot.TlsPort());
    receive.RecTLS = "y";
    TRecordingJob receiver;
    receiver.settings.SetCAFile(certs.CaFile);
    const TReceiveResult received = MailReceive(receiver, receive, {""});
    EXPECT_FALSE(received.EndsJob) << receiver.Dump();
    EXPECT_EQ(received.ExchangeFile, Path(QStringLiteral("in/Обмен ЦБ.zip")));
    EXPECT_EQ(ReadFile(received.ExchangeFile), data);
    EXPECT_EQ(dovecot.LetterCount(), 0);
}

// Codes and addresses are paired by position: AB with ab, CD with cd, XX with the empty entry, GH
// with xx, and EF with nothing. CD fails on its archive and XX is turned away by the callback
// before its empty address matters. EF, the last, lacks an address and ends the job, but AB and GH
// have been sent by then.
TEST_F(MailTransportTest, SeveralCodesSendPerCodeSubjectsAndAddresses)
{
    REQUIRE_MAIL_SERVERS();
    TSmtpTestServer smtp;
    ASSERT_TRUE(smtp.Start(Path("smtp/Maildir"), {})) << smtp.Error().toStdString();
    // The subject is made from the third, sixth and eighth fields of this record, without their
    // quotes, which gives "ЦБ Центр Филиал". The bytes are CP1251, so reading them as UTF-8 would
    // spoil the names.
    const QByteArray id = EncodeText(QStringLiteral("1,2,ЦБ,4,5,\"Центр\",7,\"Филиал\""), "CP1251");
    for (const QString& code : {QStringLiteral("AB"), QStringLiteral("GH")}) {
        TZipArchive zip;
        // The password has to equal SendZipPsw below, because MailSend opens the archive to read
        // the record for the subject.
        ASSERT_TRUE(zip.Open(Path("base/CP/" + code + "0.zip"), TZipArchive::TMode::Create, "zip-pass"));
        ASSERT_TRUE(zip.AddFromMemory("1Cv77Dld.id", id));
        ASSERT_TRUE(zip.Close());
    }
    // An archive that cannot be opened is reported with the same "password protected" line, so the
    // expected text below does not mean that this file has a password.
    WriteFile(Path("base/CP/CD0.zip"), "not a zip at all");
    ExchangeSettings s = Sending(smtp.Port());
    s.Send1CFormat = "y";
    s.SendZipPsw = "zip-pass";
    s.SendEmail = "ab@example.org, cd@example.org,\r\nxx@example.org";

    const QStringList codes{"AB", "CD", "XX", "GH", "EF"};
    QStringList delivered;
    const TSendResult result = MailSend(
        job_, s, codes, [](const QString& code) { return code != "XX"; },
        [&](const QString& code) { delivered << code; });

    EXPECT_TRUE(result.EndsJob) << "EF has no address" << job_.Dump();
    // "," and line breaks both separate: ab, cd, an empty entry, xx; GH is the fourth code.
    EXPECT_EQ(delivered, QStringList({"AB", "GH"}));
    EXPECT_TRUE(job_.HasError("Ошибка! Файл \"" + Path("base/CP/CD0.zip") + "\" защищен паролем.")) << job_.Dump();
    EXPECT_TRUE(job_.Has("Отправка письма с темой \"1CV7 data transfer file. ЦБ Центр Филиал\" на \"ab@example.org\""))
        << job_.Dump();
    const QStringList envelopes = smtp.Envelopes();
    ASSERT_EQ(envelopes.size(), 2) << job_.Dump();
    EXPECT_TRUE(envelopes[0].startsWith("base@example.org\tab@example.org\t"));
    EXPECT_TRUE(envelopes[1].startsWith("base@example.org\txx@example.org\t"));
    EXPECT_TRUE(job_.HasError("Ошибка! Для кода \"EF\" в списке адресов нет адреса получателя.")) << job_.Dump();
    // The session is still closed in the regular way when the job ends on a missing address.
    EXPECT_TRUE(job_.Has("Отключились от почтового сервера"));
}

// A refused login or a missing file ends a job with one exchange. With several codes a missing
// file costs only its own code: ZZ0.zip does not exist, yet AB0.zip is sent afterwards, so that
// case expects one delivery and a job that goes on.
TEST_F(MailTransportTest, SendFailures)
{
    REQUIRE_MAIL_SERVERS();
    TSmtpTestServer smtp;
    ASSERT_TRUE(smtp.Start(Path("smtp/Maildir"), TSmtpTestServer::TOptions().WithLogin("base@example.org", "s3cret"))) << smtp.Error().toStdString();
    WriteFile(Path("base/CP/AB0.zip"), "ab");
    const struct {
        const char* what;
        QString password, file;
        QStringList codes;
        QString errorLine;
        bool endsJob;
        int delivered;
    } cases[] = {
        {"login refused", "Wrong-Pass-42", Path("out.zip"), {""}, "Ошибка! Невозможно подключиться к почтовому серверу.", true, 0},
        {"missing file, one code", "s3cret", Path("none.zip"), {""}, "Ошибка! Невозможно отправить письмо.", true, 0},
        {"missing file, several codes", "s3cret", {}, {"ZZ", "AB"}, "Ошибка! Невозможно отправить письмо.", false, 1},
    };
    for (const auto& c : cases) {
        // The cases share one SMTP server whose envelopes pile up, so each is judged by the
        // increase during its own call.
        const int before = smtp.Envelopes().size();
        ExchangeSettings s = Sending(smtp.Port());
        s.SendAuth = true;
        s.SendPsw = c.password;
        s.SendFile = c.file;
        s.SendEmail = "zz@example.org, ab@example.org";
        TRecordingJob job;
        const TSendResult result = MailSend(job, s, c.codes);
        EXPECT_EQ(result.EndsJob, c.endsJob) << c.what << job.Dump();
        EXPECT_TRUE(job.HasError(c.errorLine)) << c.what << job.Dump();
        EXPECT_EQ(smtp.Envelopes().size() - before, c.delivered) << c.what;
        EXPECT_FALSE(job.Dump().find("Wrong-Pass-42") != std::string::npos) << c.what;
    }
}

// The server refuses the only address of AB. The same run must still deliver CD, so a refused
// recipient may not leave the SMTP session unusable for the next letter.
TEST_F(MailTransportTest, RefusedRecipientDoesNotStopTheNextCode)
{
    REQUIRE_MAIL_SERVERS();
    TSmtpTestServer smtp;
    ASSERT_TRUE(smtp.Start(Path("smtp/Maildir"), TSmtpTestServer::TOptions().Refusing("ab@example.org")))
        << smtp.Error().toStdString();
    WriteFile(Path("base/CP/AB0.zip"), "ab");
    WriteFile(Path("base/CP/CD0.zip"), "cd");
    ExchangeSettings s = Sending(smtp.Port());
    s.SendEmail = "ab@example.org,cd@example.org";

    QStringList delivered;
    const TSendResult result = MailSend(job_, s, {"AB", "CD"}, {}, [&](const QString& code) { delivered << code; });

    EXPECT_FALSE(result.EndsJob);
    EXPECT_EQ(delivered, QStringList({"CD"})) << job_.Dump();
    EXPECT_TRUE(job_.HasError("Ошибка! Невозможно отправить письмо.")) << job_.Dump();
    // Send1CFormat is not "y" here, so the subject is simply the archive's file name.
    EXPECT_TRUE(job_.Has("Отправка письма с темой \"CD0.zip\" на \"cd@example.org\"")) << job_.Dump();
    // Asserted before the envelope is read by index. It also shows that nothing was delivered for
    // AB.
    ASSERT_EQ(smtp.Delivered().size(), 1);
    EXPECT_TRUE(smtp.Envelopes()[0].startsWith("base@example.org\tcd@example.org\t"));
}

// Makes the same call from a thread other than the main one, where blocking network code must
// manage without the application's event loop.
TEST_F(MailTransportTest, RunsOnAJobThread)
{
    REQUIRE_MAIL_SERVERS();
    TPop3TestServer dovecot;
    ASSERT_TRUE(dovecot.Start(Path("pop"))) << dovecot.Error().toStdString();
    dovecot.AddLetter(ArchiveLetter("Обмен ЦБ", At(4, 8), "cb.zip", "from a thread"));
    const ExchangeSettings s = Receiving(dovecot.Port());
    TReceiveResult result;
    // The lambda captures by reference, so result, s and job_ must outlive the thread. Creating it
    // does not run it; start() does.
    std::unique_ptr<QThread> thread(QThread::create([&] { result = MailReceive(job_, s, {""}); }));
    thread->start();
    // Waiting for the end of the thread is also what makes it valid to read result and job_ below
    // without a lock.
    ASSERT_TRUE(thread->wait(60000));
    EXPECT_FALSE(result.EndsJob) << job_.Dump();
    EXPECT_EQ(ReadFile(Path("in/cb.zip")), "from a thread");
}

// Some mail programs write the subject as plain eight-bit bytes with no charset named. Both CP1251
// and UTF-8 bytes must be recognised and matched without regard to case. The third letter has a
// good subject but a damaged part, so it is found, fails to decode, ends the job and stays on the
// server.
TEST_F(MailTransportTest, RawEightBitSubjectsMatchAndBrokenPartsStayOnTheServer)
{
    REQUIRE_MAIL_SERVERS();
    TAttachment broken;
    broken.NameParams = "filename=\"cb.zip\"";
    broken.RawBody = "UEsDBBQAAAAI\r\n!!! cut here !!!\r\n";
    // For the CP1251 case the letter is first built with the placeholder subject "x", and the raw
    // bytes are then swapped in, because ArchiveLetter takes the subject as text and not as bytes.
    const struct {
        const char* what;
        QByteArray letter;
        bool saved;
    } cases[] = {
        {"CP1251 subject without encoding",
         ArchiveLetter("x", At(4, 8), "cb.zip", "cp1251").replace("Subject: x", "Subject: " + EncodeText("ОБМЕН ЦБ", "CP1251")),
         true},
        {"UTF-8 subject without encoding", ArchiveLetter("ОБМЕН ЦБ", At(4, 8), "cb.zip", "utf-8"), true},
        {"broken base64", MultipartLetter("Обмен ЦБ", At(4, 8), {broken}), false},
    };
    int round = 0;
    for (const auto& c : cases) {
        TPop3TestServer dovecot;
        ASSERT_TRUE(dovecot.Start(Path(QStringLiteral("pop%1").arg(++round)))) << dovecot.Error().toStdString();
        dovecot.AddLetter(c.letter);
        TRecordingJob job;
        const TReceiveResult result = MailReceive(job, Receiving(dovecot.Port()), {""});
        EXPECT_EQ(result.EndsJob, !c.saved) << c.what << job.Dump();
        EXPECT_EQ(QFile::exists(Path("in/cb.zip")), c.saved) << c.what << job.Dump();
        // A saved letter is gone from the server and a failed one is still there; there is no case
        // in which the archive exists in neither place.
        EXPECT_EQ(dovecot.LetterCount(), c.saved ? 0 : 1) << c.what;
        if (!c.saved) {
            EXPECT_TRUE(job.HasError("Ошибка! Письмо не доставленно.")) << c.what << job.Dump();
        }
        QFile::remove(Path("in/cb.zip"));
    }
}

namespace {

// A letter that forwards another one as an attachment (message/rfc822), as
// mail programs do with "forward as attachment".
QByteArray ForwardingLetter(const QString& subject, const QString& date, const QByteArray& forwarded)
{
    // The inner letter is inserted whole, with its own headers and parts. The boundary "=_f0" is
    // repeated in the Content-Type header below, so both must change together, and it must not
    // occur as a boundary line within the forwarded letter.
    const QByteArray body = "--=_f0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nsee the forwarded letter\r\n"
                            "--=_f0\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"fwd.eml\"\r\n\r\n"
        + forwarded + "\r\n--=_f0--\r\n";
    return Letter({"From: admin@example.org", "To: base@example.org", "Subject: " + subject, "Date: " + date,
                   "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"=_f0\""},
                  body);
}

} // namespace

// The search for attachments has to go down into a forwarded letter. The forwarded letter itself
// has a file name, fwd.eml, but does not count as an archive. Where nothing was saved the letter
// stays: as an error that ends a job with one exchange, or as an ordinary line when there are
// several codes.
TEST_F(MailTransportTest, ForwardedArchivesAreFoundAndLettersNothingWasSavedFromStay)
{
    REQUIRE_MAIL_SERVERS();
    const QByteArray inner = ArchiveLetter("Обмен ЦБ", At(4, 7), "cb.zip", "forwarded archive");
    const QByteArray innerText = Letter({"From: peer@example.org", "Subject: just words"}, "no archive\r\n");
    const struct {
        const char* what;
        QByteArray letter;
        QStringList codes;
        QString saved;      // empty: nothing saved
        QString line;       // a line the history must have
        bool endsJob;
    } cases[] = {
        {"archive inside a forwarded letter", ForwardingLetter("Fwd: Обмен ЦБ", At(4, 8), inner), {""}, "in/cb.zip",
         "Письмо удалено с почтового сервера", false},
        {"forwarded letter without an archive, one code", ForwardingLetter("Fwd: Обмен ЦБ", At(4, 8), innerText), {""}, {},
         "!Ошибка! Письмо не имеет вложений.", true},
        {"letter without an archive, several codes", MultipartLetter("AB1.zip", At(4, 8), {}), {"AB", "CD"}, {},
         "Письмо оставлено на почтовом сервере: из него не сохранено ни одного вложения", false},
    };
    int round = 0;
    for (const auto& c : cases) {
        TPop3TestServer dovecot;
        ASSERT_TRUE(dovecot.Start(Path(QStringLiteral("pop%1").arg(++round)))) << dovecot.Error().toStdString();
        dovecot.AddLetter(c.letter);
        TRecordingJob job;
        const TReceiveResult result = MailReceive(job, Receiving(dovecot.Port()), c.codes);
        EXPECT_EQ(result.EndsJob, c.endsJob) << c.what << job.Dump();
        // A leading "!" in the table marks a line that must have been recorded as an error; mid(1)
        // strips the mark before the comparison.
        const bool error = c.line.startsWith('!');
        EXPECT_TRUE(error ? job.HasError(c.line.mid(1)) : job.Has(c.line)) << c.what << job.Dump();
        if (c.saved.isEmpty()) {
            EXPECT_EQ(dovecot.LetterCount(), 1) << c.what;
            EXPECT_TRUE(QDir(Path("in")).entryList(QDir::Files).isEmpty()) << c.what;
        } else {
            EXPECT_EQ(ReadFile(Path(c.saved)), "forwarded archive") << c.what;
            EXPECT_EQ(dovecot.LetterCount(), 0) << c.what;
            QFile::remove(Path(c.saved));
        }
    }
}

// A letter refused for its size, or for lack of disk space, stays without ending the job, and the
// older matching letter is neither saved in its place nor cleared. If the size only shows while
// the letter is being received, the download is broken off and the job does end.
TEST_F(MailTransportTest, LetterAboveTheBoundOrTheDisksReserveStaysOnTheServer)
{
    REQUIRE_MAIL_SERVERS();
    // 2 MiB of data become about 2.7 MiB in base64, which the message reports as 3 МБайт against
    // the bound of 1.
    const QByteArray big = ArchiveLetter("Обмен ЦБ", At(4, 8), "cb.zip", RandomBytes(2 * 1024 * 1024));
    // Each case leaves one limit to do the refusing: the first sets the reserve to 0, the second
    // lifts the bound to 2048 MB and asks for a reserve of 1024 * 1024 MB, that is 1 TiB.
    const struct {
        const char* what;
        int maxLetterMB, reserveMB;
        QString line;
    } cases[] = {
        {"above the bound", 1, 0, "Ошибка! Письмо размером 3 МБайт больше допустимых 1 МБайт: оставлено на почтовом сервере."},
        {"under the reserve", 2048, 1024 * 1024, "мало места на диске"},
    };
    int round = 0;
    for (const auto& c : cases) {
        TPop3TestServer dovecot;
        ASSERT_TRUE(dovecot.Start(Path(QStringLiteral("pop%1").arg(++round)))) << dovecot.Error().toStdString();
        dovecot.AddLetter(big);
        dovecot.AddLetter(ArchiveLetter("Обмен ЦБ", At(3, 8), "cb.zip", "older"));
        TRecordingJob job;
        job.settings.SetMailMaxLetterMB(c.maxLetterMB);
        job.settings.SetMailDiskReserveMB(c.reserveMB);
        const TReceiveResult result = MailReceive(job, Receiving(dovecot.Port()), {""});
        EXPECT_FALSE(result.EndsJob) << c.what << job.Dump();
        bool found = false;
        for (const auto& line : job.Lines())
            found = found || (line.IsError && line.Text.contains(c.line));
        EXPECT_TRUE(found) << c.what << job.Dump();
        EXPECT_EQ(dovecot.LetterCount(), 2) << c.what;
        EXPECT_FALSE(QFile::exists(Path("in/cb.zip"))) << c.what;
    }

    // A server that says nothing of the size and never ends the letter.
    TFaultyPop3Server endless;
    // Letter 2 is the newer match and the one that never ends. Its real content is tiny, so only
    // the count of bytes received can trigger the bound.
    WriteFile(Path("box/1.eml"), ArchiveLetter("Обмен ЦБ AB1.zip", At(4, 7), "cb.zip", "kept"));
    WriteFile(Path("box/2.eml"), ArchiveLetter("Обмен ЦБ AB1.zip", At(4, 8), "cb.zip", "endless"));
    ASSERT_TRUE(endless.Start(Path("box"), {"--endless-retr", "2"}));
    // Both modes end the job here, unlike most failures with several codes: POP3 has no command to
    // break off a letter under way, so the session cannot go on to the next one.
    for (const QStringList& codes : {QStringList{""}, QStringList{"AB", "CD"}}) {
        TRecordingJob job;
        job.settings.SetMailMaxLetterMB(1);
        const TReceiveResult result = MailReceive(job, Receiving(endless.Port()), codes);
        EXPECT_TRUE(result.EndsJob) << job.Dump();
        EXPECT_TRUE(job.HasError("Письмо больше допустимых 1 МБайт: загрузка остановлена, письмо оставлено на почтовом сервере"))
            << job.Dump();
        EXPECT_TRUE(job.HasError("Ошибка! Письмо не доставленно.")) << job.Dump();
    }
    EXPECT_TRUE(endless.Commands().filter("DELE").isEmpty());
    // POP3 carries out deletions only at QUIT, so dropping the connection without it leaves the
    // mailbox as it was, whatever was marked before.
    EXPECT_TRUE(endless.Commands().filter("QUIT").isEmpty()) << "the session ends without its deletions";
    EXPECT_EQ(QDir(Path("box")).entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(QDir(Path("home/TempFiles")).entryList(QDir::Files).isEmpty()) << "the part downloaded is removed";
}

// A server that sends the letter at 100 bytes a second, under the floor of
// 1 KiB/s (over a second here): the letter is left on the server, the job
// ends with the rate named.
TEST_F(MailTransportTest, LetterTrickledBelowTheFloorIsLeftOnTheServer)
{
    REQUIRE_TOOL("/usr/bin/python3");
    TFaultyPop3Server trickling;
    // The 20000 bytes become roughly 26700 in base64, which would take more than four minutes at
    // 100 bytes a second. The limit of 10 seconds below can therefore be met only by giving up
    // early.
    WriteFile(Path("box/1.eml"), ArchiveLetter("Обмен ЦБ AB1.zip", At(4, 7), "cb.zip", RandomBytes(20000)));
    ASSERT_TRUE(trickling.Start(Path("box"), {"--trickle-retr", "1"}));
    TRecordingJob job;
    job.settings.SetTransferFloorSeconds(1);
    // QElapsedTimer measures real time that has passed, so the limit does not depend on the fixed
    // date of the fixture.
    QElapsedTimer timer;
    timer.start();
    const TReceiveResult result = MailReceive(job, Receiving(trickling.Port()), {""});
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(result.EndsJob) << job.Dump();
    // Both fragments must occur in the same error line, so the reason and the required rate are
    // reported together.
    bool named = false;
    for (const auto& line : job.Lines())
        named = named || (line.IsError && line.Text.contains("Передача идёт слишком медленно")
                          && line.Text.contains("наименьшей допустимой скорости 1024 байт/с"));
    EXPECT_TRUE(named) << job.Dump();
    EXPECT_TRUE(job.HasError("Ошибка! Письмо не доставленно.")) << job.Dump();
    EXPECT_TRUE(trickling.Commands().filter("DELE").isEmpty());
    EXPECT_EQ(QDir(Path("box")).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(QDir(Path("home/TempFiles")).entryList(QDir::Files).isEmpty());
}

#define REQUIRE_SECOND_SERVERS()       \
    REQUIRE_TOOL("/usr/sbin/exim4");   \
    REQUIRE_TOOL("/usr/sbin/pop3d");   \
    REQUIRE_TOOL("/usr/bin/python3");  \
    REQUIRE_TOOL("openssl")

// Repeats the round trip with other server programs, and with sessions that begin in plain text
// and are upgraded, by STARTTLS for SMTP and STLS for POP3. Exim and Mailutils share no mailbox,
// so the test itself carries the delivered letter from one to the other.
TEST_F(MailTransportTest, ArchiveTravelsThroughEximWithStartTlsAndMailutilsWithStls)
{
    REQUIRE_SECOND_SERVERS();
    TTestCertificates certs;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    TEximTestServer exim;
    ASSERT_TRUE(exim.Start(Path("exim"), {certs.ServerCert, certs.ServerKey})) << exim.Error().toStdString();
    TMailutilsPop3TestServer mailutils;
    ASSERT_TRUE(mailutils.Start(Path("mu"), certs.ServerCert, certs.ServerKey)) << mailutils.Error().toStdString();
    // One byte over a multiple of 3, so the base64 text ends in padding here as well.
    const QByteArray data = RandomBytes(300 * 1024 + 1);
    const QString archive = Path(QStringLiteral("out/Обмен ЦБ с филиалом.zip"));
    WriteFile(archive, data);

    ExchangeSettings send = Sending(exim.Port());
    send.SendTLS = true;
    // With SendStartTLS the connection goes to the ordinary port and is encrypted afterwards;
    // SendTLS alone, as in the Dovecot test, encrypts from the first byte.
    send.SendStartTLS = "y";
    send.SendAuth = true;
    send.SendFile = archive;
    TRecordingJob sender;
    sender.settings.SetCAFile(certs.CaFile);
    const TSendResult sent = MailSend(sender, send, {""});
    EXPECT_FALSE(sent.EndsJob) << sender.Dump() << exim.Log().toStdString();
    EXPECT_TRUE(sender.Has("Письмо отправлено.")) << sender.Dump();
    // Exim may accept a letter before it has delivered it, so the test waits for the letter to
    // arrive before passing it on.
    const QList<QByteArray> letters = exim.WaitForLetters(1);
    ASSERT_EQ(letters.size(), 1) << exim.Log().toStdString();
    mailutils.AddLetter(letters[0]);

    ExchangeSettings receive = Receiving(mailutils.Port());
    // This server knows the account by its full name, unlike the Dovecot setup, where "alice" is
    // enough.
    receive.RecLogin = "alice@localhost";
    receive.RecTLS = "y";
    receive.RecSTLS = "y";
    TRecordingJob receiver;
    receiver.settings.SetCAFile(certs.CaFile);
    const TReceiveResult received = MailReceive(receiver, receive, {""});
    EXPECT_FALSE(received.EndsJob) << receiver.Dump();
    EXPECT_EQ(received.ExchangeFile, Path(QStringLiteral("in/Обмен ЦБ с филиалом.zip"))) << receiver.Dump();
    EXPECT_EQ(ReadFile(received.ExchangeFile), data);
    EXPECT_EQ(mailutils.LetterCount(), 0) << mailutils.Transcript().toStdString();
}

// A semicolon separates the addresses of one code, and a comma separates the codes. For "a; gone;
// b" the letter reaches a and b, yet the code counts as failed and its callback is not run. With
// two codes, AB reaches only c and fails, while CD reaches d and is reported as sent.
TEST_F(MailTransportTest, EveryAddressOfACodeGetsTheLetterAndARefusedOneFailsTheCode)
{
    REQUIRE_SECOND_SERVERS();
    TTestCertificates certs;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates(Path("certs"), certs));
    TEximTestServer exim;
    TEximTestServer::TOptions options{certs.ServerCert, certs.ServerKey};
    options.Refused = {"gone@example.org"};
    ASSERT_TRUE(exim.Start(Path("exim"), options)) << exim.Error().toStdString();
    WriteFile(Path("out.zip"), "one code");
    WriteFile(Path("base/CP/AB0.zip"), "ab");
    WriteFile(Path("base/CP/CD0.zip"), "cd");
    const struct {
        const char* what;
        QStringList codes;
        QString sendEmail;
        bool endsJob;
        QStringList sentCodes;
        int letters;
    } cases[] = {
        {"one code", {""}, "a@example.org; gone@example.org;b@example.org", true, {}, 2},
        {"several codes", {"AB", "CD"}, "gone@example.org; c@example.org, d@example.org", false, {"CD"}, 2},
    };
    // The server is shared and its letters add up, so the expected total grows from 2 after the
    // first case to 4 after the second.
    int expected = 0;
    for (const auto& c : cases) {
        ExchangeSettings s = Sending(exim.Port());
        s.SendTLS = true;
        s.SendStartTLS = "y";
        s.SendAuth = true;
        s.SendFile = Path("out.zip");
        s.SendEmail = c.sendEmail;
        TRecordingJob job;
        job.settings.SetCAFile(certs.CaFile);
        QStringList delivered;
        const TSendResult result = MailSend(job, s, c.codes, {}, [&](const QString& code) { delivered << code; });
        EXPECT_EQ(result.EndsJob, c.endsJob) << c.what << job.Dump();
        EXPECT_EQ(delivered, c.sentCodes) << c.what << job.Dump();
        EXPECT_TRUE(job.HasError("Ошибка! Письмо отправлено не всем получателям.")) << c.what << job.Dump();
        // The general error does not say who was left out, so a separate line must name the
        // refused address together with the server's 550 reply.
        bool named = false;
        for (const auto& line : job.Lines())
            named = named || (line.IsError && line.Text.startsWith("Сервер не принял адрес получателя \"gone@example.org\": 550"));
        EXPECT_TRUE(named) << c.what << job.Dump();
        expected += c.letters;
        EXPECT_EQ(exim.WaitForLetters(expected).size(), expected) << c.what << exim.Log().toStdString();
    }
}
