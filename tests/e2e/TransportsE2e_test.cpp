/*
 * Drives whole exchanges between a central infobase and its peers through a local FTP server or a
 * local pair of POP3 and SMTP servers, with onec-sim in the place of 1C. A test starts the server
 * first, because the exchange settings take their ports from it, then creates the infobases and
 * adds the exchanges. Jobs run in the order the data travels: a receive finds what the send before
 * it left on the server. The checks then compare the simulator's stores, the archives kept on
 * disk, the logs taken out of them and the program's own history.
 */
#include "EndToEndFixture.h"
#include "FtpServers.h"
#include "MailServers.h"
#include "ZipToolCheck.h"
#include "core/engine/zip/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <utime.h>

using namespace testsupport;

namespace {

// StartServer stores the chosen value in transport_, and AddCentre and AddShop pick the settings
// by it.
enum class TTransport { Ftp, Mail };

// The central infobase CB and its peripherals (the codes in shops), all
// exchanges of one home, the archives travelling through a real server.
struct TRoundTrip {
    const char* name;
    TTransport transport;
    // One code and several codes take different branches in AddCentre: one code gets fixed file
    // names and subjects, several get folders and composed subjects.
    QStringList shops;
};

// Gives the folder and mail name of a code: "0A" becomes "0a".
QString Lower(const QString& code)
{
    return code.toLower();
}

// Runs a shell script with the password as the bytes of its CP1251 form in
// "$1" (as a Windows peer types it) and further arguments in "$2"...
int RunWithPassword(const QString& script, const QString& password, const QStringList& args, QByteArray* output = nullptr)
{
    // Each byte is passed as \0 and its octal digits, which printf %b turns back into the byte:
    // 0xCF is 207, octal 317, and goes as \0317. Every byte is escaped, so short digit groups are
    // always ended by the next backslash. The cast to uchar keeps bytes above 127 from being taken
    // as negative numbers where char is signed.
    QByteArray escaped;
    for (const char byte : EncodeText(password, "CP1251"))
        escaped += "\\0" + QByteArray::number(uchar(byte), 8);
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    // "sh" fills $0, so the escaped password arrives as $1. The prefix decodes it into pw and
    // shifts it away; the script itself therefore uses "$pw" for the password and "$1", "$2" for
    // the entries of args.
    shell.start(QStringLiteral("/bin/sh"),
                QStringList{"-c", "pw=\"$(printf '%b' \"$1\")\"; shift; " + script, "sh", QString::fromLatin1(escaped)}
                    + args);
    // False after 30 seconds or when the shell did not start. Both cases, and a crash, give -1,
    // which cannot be confused with an exit code of the tool; the output read so far is handed
    // over all the same.
    const bool ended = shell.waitForFinished(30000);
    if (output)
        *output = shell.readAll();
    return ended && shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
}

class TransportsEndToEnd : public EndToEndTest {
protected:
    void StartServer(TTransport transport)
    {
        // Must be set before AddCentre or AddShop runs, as both branch on it.
        transport_ = transport;
        if (transport == TTransport::Ftp) {
            REQUIRE_PYFTPDLIB();
            // "up" carries archives from the shops to CB, "down" those from CB to the shops. Both
            // are created below the folder that the server is started on.
            ASSERT_TRUE(QDir().mkpath(Path("ftp/up")) && QDir().mkpath(Path("ftp/down")));
            const QString error = ftp_.Start(Path("ftp"));
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
            return;
        }
        REQUIRE_TOOL("/usr/sbin/dovecot");
        REQUIRE_TOOL("/usr/bin/python3");
        // Dovecot reads the mailbox as its own unprivileged user.
        ::chmod(QFile::encodeName(Path()).constData(), 0755);
        ASSERT_TRUE(pop3_.Start(Path("mail"))) << pop3_.Error().toStdString();
        // SMTP comes second because it is given the Maildir of the POP3 server. Through that
        // shared folder a letter sent by one node becomes a letter that another can fetch.
        ASSERT_TRUE(smtp_.Start(pop3_.Maildir(), {})) << smtp_.Error().toStdString();
    }

    // onec-sim infobases: CB with the shops as its peers, each shop with CB.
    void InitInfobases(const QStringList& shops)
    {
        // The peers go in as one comma-separated value, for example "0A,0B". The record
        // "товар=Стол" is what the tests later look for in the shops' stores.
        QStringList centre{"init", Path("cb"), "--code=CB", "--peer=" + shops.join(u','), "--password=" + Password,
                           QStringLiteral("--record=товар=Стол")};
        // With a single peer the simulator is told both archive paths: for 0A it writes
        // cb/out/0A0.zip and reads cb/in/0A1.zip, the same names that AddCentre uses. With several
        // peers no paths are given, and the received archives are looked for in cb/PC.
        if (shops.size() == 1)
            centre << "--write=" + Path("cb/out/" + shops.first() + "0.zip")
                   << "--read=" + Path("cb/in/" + shops.first() + "1.zip");
        // A fatal failure inside Sim returns from Sim alone; the macro is needed to end this
        // method too, rather than go on with a missing infobase.
        ASSERT_NO_FATAL_FAILURE(Sim(centre));
        ASSERT_TRUE(QDir().mkpath(Path("cb/in")));
        for (const QString& code : shops) {
            const QString folder = Lower(code);
            // The digit after the code tells the direction: 0A0.zip comes from CB and 0A1.zip goes
            // to it. The order record takes its name from the shop's code and its value from the
            // last letter of that code, so the orders of 0A and 0B can be told apart in CB's
            // store.
            ASSERT_NO_FATAL_FAILURE(Sim({"init", Path(folder), "--code=" + code, "--peer=CB", "--password=" + Password,
                                         "--read=" + Path(folder + "/in/" + code + "0.zip"),
                                         "--write=" + Path(folder + "/out/" + code + "1.zip"),
                                         QStringLiteral("--record=заказ%1=%2").arg(code).arg(code.back().unicode())}));
            ASSERT_TRUE(QDir().mkpath(Path(folder + "/in")));
        }
    }

    // Settings common to the centre and the shops; the callers add the transport and the file to
    // send. The codes are those of the peers, not the node's own: the centre gets "0A,0B", a shop
    // gets "CB".
    ExchangeSettings NewNode(const QString& name, const QString& folder, const QString& codes) const
    {
        ExchangeSettings e = NewExchangeSettings();
        e.Name = name;
        e.OneSPath = Path(folder);
        e.BaseCode = codes;
        e.RecDir = Path(folder + "/in");
        e.SendZipPsw = Password;
        // The two log flags work as a pair: one side packs its history into the archive, the other
        // takes it out. ExtractedLogs finds nothing if either is off.
        e.SendAttachLog = "y";
        e.RecExtrLog = "y";
        e.RecDelFile = true;
        e.RecOld = 3;
        e.OneSTimeout = 1;
        // Kept after the load, so that the test can look at what arrived.
        e.RecDelLocFileAfter = false;
        // Rounds follow each other within the two seconds a zip entry's date resolves.
        e.RecCheckOldFile = "n";
        return e;
    }

    // Both directions use the same server and login and differ in the path alone. The paths of two
    // partners must mirror each other: where one sends, the other receives.
    void UseFtp(ExchangeSettings& e, const QString& receiveFrom, const QString& sendTo) const
    {
        e.RecMailFTP = e.SendMailFTP = kTransportFtp;
        e.RecFTPHost = e.SendFTPHost = "127.0.0.1";
        // Read from the running server, so StartServer has to come first.
        e.RecFTPPort = e.SendFTPPort = QString::number(ftp_.Port());
        e.RecFtpLogin = e.SendFTPLogin = "user";
        e.RecFTPPsw = e.SendFTPPsw = "secret";
        e.RecFTPPassMode = e.SendFTPPassMode = "p";
        e.RecFTPFile = receiveFrom;
        e.SendFTPFile = sendTo;
    }

    // All nodes fetch from one mailbox, so the receive subject is what tells a shop's letters from
    // those meant for another node. It must match the subject that the sending side gives its
    // letter.
    void UseMail(ExchangeSettings& e, const QString& receiveSubject, const QString& sendSubject,
                 const QString& recipients, const QString& sender) const
    {
        e.RecMailFTP = e.SendMailFTP = kTransportMail;
        e.RecPOP = "127.0.0.1";
        e.RecPort = QString::number(pop3_.Port());
        e.RecLogin = "alice";
        e.RecPsw = "secret";
        e.RecTLS = "n";
        e.RecHeader = receiveSubject;
        e.SendSMTP = "127.0.0.1";
        e.SendPort = QString::number(smtp_.Port());
        e.SendAuth = false;
        e.SendTLS = false;
        e.SendHeader = sendSubject;
        e.SendEmail = recipients;
        e.SendSenderEmail = sender;
    }

    // CB sends "<shop>0.zip" to each shop and receives "<shop>1.zip" from it.
    int AddCentre(const QStringList& shops)
    {
        ExchangeSettings e = NewNode(QStringLiteral("Центр"), "cb", shops.join(u','));
        const bool one = shops.size() == 1;
        // With several codes there is no single file to name, so SendFile keeps the value it got
        // from NewExchangeSettings.
        if (one)
            e.SendFile = Path("cb/out/" + shops.first() + "0.zip");
        if (transport_ == TTransport::Ftp) {
            // One code names whole files: 0A is received from /up/0A1.zip and sent to
            // /down/0A0.zip. For several codes the path ends in a slash and names the folder,
            // leaving the file names to the program.
            UseFtp(e, one ? "/up/" + shops.first() + "1.zip" : "/up/", one ? "/down/" + shops.first() + "0.zip" : "/down/");
        } else {
            // The addresses are listed in the order of the codes in BaseCode. Keep both orders the
            // same: the round trip test expects the letter for 0B at the address of 0B.
            QStringList recipients;
            for (const QString& code : shops)
                recipients << Lower(code) + "@example.org";
            // With several codes both subjects stay empty, and the sent one is composed by way of
            // Send1CFormat below.
            UseMail(e, one ? shops.first() + "1.zip" : QString(), one ? shops.first() + "0.zip" : QString(),
                    recipients.join(", "), "cb@example.org");
            // Several peers: the subject names sender and receiver as 1C writes them.
            e.Send1CFormat = FlagText(!one);
        }
        // The returned id is what RunJob, Stamp, Settings and UpdateExchange take to find this
        // exchange.
        return EndToEndTest::AddExchange(e);
    }

    // The second argument matters for mail alone and must agree with the number of codes given to
    // AddCentre. With one code the centre's letter has the subject "0A0.zip", with several "1CV7
    // data transfer file. CB CB 0A"; a shop set up for the other form would wait for a subject
    // that is not sent.
    int AddShop(const QString& code, bool centreHasOneCode)
    {
        const QString folder = Lower(code);
        ExchangeSettings e = NewNode(QStringLiteral("Магазин %1").arg(code), folder, "CB");
        e.SendFile = Path(folder + "/out/" + code + "1.zip");
        if (transport_ == TTransport::Ftp)
            UseFtp(e, "/down/" + code + "0.zip", "/up/" + code + "1.zip");
        else
            UseMail(e, centreHasOneCode ? code + "0.zip" : "1CV7 data transfer file. CB CB " + code, code + "1.zip",
                    "cb@example.org", folder + "@example.org");
        return EndToEndTest::AddExchange(e);
    }

    // The entry names of an archive, read without the password.
    static QStringList EntryNames(const QString& archive)
    {
        // An archive that cannot be opened gives an empty list, the same as an archive without
        // entries.
        TZipArchive zip;
        QStringList names;
        if (zip.Open(archive, TZipArchive::TMode::Read))
            for (const TZipEntry& entry : zip.Entries())
                names << entry.name;
        return names;
    }

    // The history files a peer's archive carried, extracted beside this side's own.
    QStringList ExtractedLogs(const QString& archiveName) const
    {
        // The folder carries the full archive name, ending included, as in Logs/0A0.zip. If it
        // does not exist the list is empty.
        return QDir(home_ + "/Logs/" + archiveName).entryList({"*.txt"}, QDir::Files);
    }

    // Joins all logs of the archive, so that a test can look for a line without knowing the name
    // of the log file.
    QString ExtractedLogText(const QString& archiveName) const
    {
        QString text;
        for (const QString& name : ExtractedLogs(archiveName))
            text += DecodeText(ReadFile(home_ + "/Logs/" + archiveName + "/" + name), "CP1251");
        return text;
    }

    // The lines of the exchange's latest send, from its entry line to its exit line.
    QString LatestSend(const QString& exchangeName) const
    {
        // The history holds all sends so far. Searching backwards for the entry line and from
        // there forwards for the exit line keeps earlier sends of the same exchange out of the
        // result, which ends just before the exit text. If either line is missing, the result is
        // empty.
        const QString history = History();
        const qsizetype from = history.lastIndexOf(QStringLiteral("[%1] - Вход в процесс выгрузки").arg(exchangeName));
        const qsizetype to = history.indexOf(QStringLiteral("[%1] - Выход из процесса выгрузки").arg(exchangeName), from);
        return from < 0 || to < 0 ? QString() : history.mid(from, to - from);
    }

    TTransport transport_ = TTransport::Ftp;
    TPyFtpServer ftp_;
    TPop3TestServer pop3_;
    TSmtpTestServer smtp_;
};

// GoogleTest calls this to print the parameter. It finds the function through the parameter's
// type, so it has to stay in the same namespace as TRoundTrip.
void PrintTo(const TRoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

class RoundTrip : public TransportsEndToEnd, public ::testing::WithParamInterface<TRoundTrip> {};

} // namespace

// CB sends, the shops receive and send back, CB receives: every infobase ends
// with the others' data, each side holds the other's history, and what the
// program wrote passes Info-ZIP's and 7-Zip's tests with the password.
TEST_P(RoundTrip, DataAndLogsGoThereAndBack)
{
    const TRoundTrip& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartServer(c.transport));
    ASSERT_NO_FATAL_FAILURE(InitInfobases(c.shops));
    const int centre = AddCentre(c.shops);
    QList<int> shops;
    // The flag follows the same test on the number of shops as AddCentre does, so the subjects on
    // both sides agree.
    for (const QString& code : c.shops)
        shops << AddShop(code, c.shops.size() == 1);

    // One send by the centre serves all shops. The shops send only after all of them have read,
    // and the centre reads last, when every archive for it is on the server.
    ASSERT_NO_FATAL_FAILURE(RunJob("/WRITE", centre));
    for (const int shop : shops)
        ASSERT_NO_FATAL_FAILURE(RunJob("/READ", shop));
    for (const int shop : shops)
        ASSERT_NO_FATAL_FAILURE(RunJob("/WRITE", shop));
    ASSERT_NO_FATAL_FAILURE(RunJob("/READ", centre));

    const QString history = History();
    EXPECT_FALSE(history.contains("!!!")) << history.toStdString();
    // The centre counts as a node like the shops: each has sent and received once, so both of its
    // stamps must be above zero.
    for (const int id : QList<int>{centre} + shops) {
        EXPECT_GT(Stamp(id, "LastDoWrite").Days(), 0.0) << id;
        EXPECT_GT(Stamp(id, "LastDoRead").Days(), 0.0) << id;
    }
    REQUIRE_TOOL("unzip");
    REQUIRE_TOOL("7z");
    for (const QString& code : c.shops) {
        const QString folder = Lower(code);
        // "товар" started in CB and "заказ" in the shop, so finding each in the other's store
        // shows that data went both ways.
        EXPECT_TRUE(Store(folder).contains(QStringLiteral("товар=Стол"))) << Store(folder).toStdString();
        EXPECT_TRUE(Store("cb").contains(QStringLiteral("заказ%1=").arg(code))) << history.toStdString();

        const QString down = Path(folder + "/in/" + code + "0.zip");
        // A centre with one code keeps the received archive under its receive folder, a centre
        // with several codes in cb/PC, so the path to test depends on the number of shops.
        const QString up = c.shops.size() == 1 ? Path("cb/in/" + code + "1.zip") : Path("cb/PC/" + code + "1.zip");
        for (const QString& archive : {down, up}) {
            EXPECT_EQ(TestArchiveWithTool("unzip", archive, Password), 0) << archive.toStdString();
            EXPECT_EQ(TestArchiveWithTool("7z", archive, Password), 0) << archive.toStdString();
        }
        // An archive carries the history of its sender: 0A0.zip must hold the centre's send entry,
        // and 0A1.zip that of the shop.
        EXPECT_TRUE(ExtractedLogText(code + "0.zip").contains(QStringLiteral("[Центр] - Вход в процесс выгрузки")))
            << ExtractedLogs(code + "0.zip").join(' ').toStdString();
        EXPECT_TRUE(ExtractedLogText(code + "1.zip").contains(QStringLiteral("[Магазин %1] - Вход в процесс выгрузки").arg(code)));
    }
    if (c.transport == TTransport::Ftp) {
        EXPECT_TRUE(QDir(Path("ftp/up")).isEmpty()) << "received files are deleted from the server";
        EXPECT_TRUE(QDir(Path("ftp/down")).isEmpty());
    } else {
        // One letter per shop in each direction: two shops make 2 * 2 = 4 envelopes, so the centre
        // has to write to each shop separately.
        EXPECT_EQ(smtp_.Envelopes().size(), 2 * c.shops.size()) << smtp_.Envelopes().join('\n').toStdString();
        EXPECT_EQ(pop3_.LetterCount(), 0) << "received letters are deleted from the mailbox";
        if (c.shops.size() > 1) {
            // Shows that the second code was paired with the second address, and not with the
            // first.
            EXPECT_TRUE(history.contains(QStringLiteral("Отправка письма с темой \"1CV7 data transfer file. CB CB 0B\" на \"0b@example.org\"")))
                << history.toStdString();
        }
    }
}

// Both transports, each with one code and with two. The last argument makes the name part of the
// test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Transports, RoundTrip,
                         ::testing::Values(TRoundTrip{"FtpOneCode", TTransport::Ftp, {"0A"}},
                                           TRoundTrip{"FtpSeveralCodes", TTransport::Ftp, {"0A", "0B"}},
                                           TRoundTrip{"MailOneCode", TTransport::Mail, {"0A"}},
                                           TRoundTrip{"MailSeveralCodes", TTransport::Mail, {"0A", "0B"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// CB distributes a.txt and b.txt to 0A, which reports them back as received;
// from then on CB leaves out what 0A has (mode 1), and once it compares dates
// and sizes (mode 2) it sends only the file that changed.
TEST_F(TransportsEndToEnd, InjectedFilesTravelOnlyWhenThePeerLacksThem)
{
    ASSERT_NO_FATAL_FAILURE(StartServer(TTransport::Ftp));
    ASSERT_NO_FATAL_FAILURE(InitInfobases({"0A"}));
    // One file at the top and one in a subfolder, so that the relative path "docs/b.txt" is tested
    // as well.
    WriteFile(Path("inject/a.txt"), "первый");
    WriteFile(Path("inject/docs/b.txt"), "второй");
    // An odd second, finer than a zip entry's DOS date: unchanged, the file
    // must still count as the one the peer has.
    const QByteArray b = QFile::encodeName(Path("inject/docs/b.txt"));
    // A DOS date counts in steps of two seconds, so the odd 1700000001 cannot be stored exactly.
    // The time has to be set after WriteFile, since writing gives the file a new one.
    struct utimbuf oddSecond {1700000001, 1700000001};
    ASSERT_EQ(::utime(b.constData(), &oddSecond), 0);

    const int centre = AddCentre({"0A"});
    // AddCentre leaves injection alone, so it is switched on in a copy of the stored settings. The
    // copy has no effect until UpdateExchange; it is kept for the change to mode 2 further down.
    ExchangeSettings centreSettings = Settings(centre);
    centreSettings.InjSend = "y";
    centreSettings.InjSendPath = Path("inject");
    centreSettings.InjSendMask = "*.*";
    centreSettings.InjSendType = 1;
    UpdateExchange(centre, centreSettings);
    const int shop = AddShop("0A", true);
    ExchangeSettings shopSettings = Settings(shop);
    shopSettings.InjRec = "y";
    shopSettings.InjRecPath = Path("0a/received");
    UpdateExchange(shop, shopSettings);

    ASSERT_NO_FATAL_FAILURE(RunJob("/WRITE", centre));
    ASSERT_NO_FATAL_FAILURE(RunJob("/READ", shop));
    EXPECT_EQ(ReadFile(Path("0a/received/a.txt")), QByteArray("первый"));
    EXPECT_EQ(ReadFile(Path("0a/received/docs/b.txt")), QByteArray("второй"));
    // The shop's answer carries InjFileList.txt, its list of received files. CB learns what 0A has
    // only when it reads that answer, so the rounds cannot be shortened.
    ASSERT_NO_FATAL_FAILURE(RunJob("/WRITE", shop));
    EXPECT_TRUE(EntryNames(Path("0a/out/0A1.zip")).contains("InjFileList.txt"));
    ASSERT_NO_FATAL_FAILURE(RunJob("/READ", centre));
    EXPECT_FALSE(EntryNames(Path("cb/in/0A1.zip")).contains("InjFileList.txt")) << "read and taken out before the load";

    ASSERT_NO_FATAL_FAILURE(RunJob("/WRITE", centre));
    ASSERT_NO_FATAL_FAILURE(RunJob("/READ", shop));
    const QString unchanged = LatestSend(QStringLiteral("Центр"));
    // Without this check an empty result would let the next expectation pass without a send having
    // been looked at.
    ASSERT_FALSE(unchanged.isEmpty()) << History().toStdString();
    EXPECT_FALSE(unchanged.contains(QStringLiteral("Добавляем к архиву файл"))) << unchanged.toStdString();

    centreSettings.InjSendType = 2;
    UpdateExchange(centre, centreSettings);
    // The new text is longer, 38 bytes in UTF-8 instead of 12, so the size differs even if the
    // dates are too close to tell apart. The shop has sent no further list, so CB still compares
    // with the first report.
    WriteFile(Path("inject/a.txt"), "первый, исправленный");
    ASSERT_NO_FATAL_FAILURE(RunJob("/WRITE", centre));
    const QString changed = LatestSend(QStringLiteral("Центр"));
    EXPECT_TRUE(changed.contains(QStringLiteral("Добавляем к архиву файл \"a.txt\"..."))) << changed.toStdString();
    // Meaningful because LatestSend leaves out the first send, in which b.txt did travel.
    EXPECT_FALSE(changed.contains(QStringLiteral("b.txt"))) << changed.toStdString();
    ASSERT_NO_FATAL_FAILURE(RunJob("/READ", shop));
    EXPECT_EQ(ReadFile(Path("0a/received/a.txt")), QByteArray("первый, исправленный"));
    EXPECT_FALSE(History().contains("!!!")) << History().toStdString();
    EXPECT_TRUE(Store("0a").contains(QStringLiteral("товар=Стол")));
}

// A peer that packs its archive with Info-ZIP ("zip -P", "/" in the names):
// the data loads, and the injected file and the log it carries come out.
TEST_F(TransportsEndToEnd, AnArchiveMadeByInfoZipIsRead)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("unzip");
    ASSERT_NO_FATAL_FAILURE(StartServer(TTransport::Ftp));
    ASSERT_NO_FATAL_FAILURE(InitInfobases({"0A"}));
    // Redirects the archive for 0A to a folder outside the server, then lets the simulator write
    // it. No exchange of CB is set up in this test; the archive is unpacked and packed again
    // before the shop sees it.
    Sim({"set", Path("cb"), "Peer_0A/WriteFile=" + Path("peer/0A0.zip")});
    PeerRuns("cb", "WriteTo=0A");
    QByteArray output;
    // The output folder is "$2" here and the archive "$1"; the order of the arguments must follow
    // the script.
    ASSERT_EQ(RunWithPassword("exec unzip -q -P \"$pw\" \"$1\" -d \"$2\"", Password, {Path("peer/0A0.zip"), Path("peer/files")},
                              &output),
              0)
        << output.toStdString();
    // Files under Inj are meant for the folder in InjRecPath, the text file in the other folder
    // for the extracted logs. The log is written in CP1251, the code page it is read back in
    // below.
    WriteFile(Path("peer/files/Inj/Отчёт.txt"), "отчёт");
    WriteFile(Path("peer/files/quorvandellogs/2026-01-02.txt"), EncodeText(QStringLiteral("история узла CB"), "CP1251"));
    // The script changes into the folder first, so that the entry names start at 1Cv77Dld.id or
    // Inj and not at the sandbox path. The archive path must therefore be absolute. It lands
    // directly in the server's "down" folder, where AddShop makes the shop look.
    ASSERT_EQ(RunWithPassword("cd \"$2\" && exec zip -q -r -P \"$pw\" \"$1\" 1Cv77Dld.id 1Cv77Dld.dat Inj quorvandellogs",
                              Password, {Path("ftp/down/0A0.zip"), Path("peer/files")}, &output),
              0)
        << output.toStdString();

    const int shop = AddShop("0A", true);
    ExchangeSettings settings = Settings(shop);
    settings.InjRec = "y";
    settings.InjRecPath = Path("0a/received");
    UpdateExchange(shop, settings);
    ASSERT_NO_FATAL_FAILURE(RunJob("/READ", shop));

    EXPECT_FALSE(History().contains("!!!")) << History().toStdString();
    EXPECT_TRUE(Store("0a").contains(QStringLiteral("товар=Стол"))) << Store("0a").toStdString();
    // The folder Inj is dropped on the way out: "Inj/Отчёт.txt" arrives as "received/Отчёт.txt".
    // The log below loses its folder in the same way.
    EXPECT_EQ(ReadFile(Path("0a/received/Отчёт.txt")), QByteArray("отчёт"));
    EXPECT_EQ(DecodeText(ReadFile(home_ + "/Logs/0A0.zip/2026-01-02.txt"), "CP1251"), QStringLiteral("история узла CB"));
}
