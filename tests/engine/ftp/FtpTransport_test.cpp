/*
 * Runs FtpReceive, FtpSend and FtpArchiveUpload against local FTP servers and checks three results
 * together: the returned verdict, the files left on both sides, and the lines written to a
 * TRecordingJob. A server has to be started before the settings are built, because Exchange() and
 * Task() copy the fixture's port_ at the moment of the call. Remote paths map onto the sandbox's
 * server folder, so a test prepares and inspects the remote side as plain files. The Russian texts
 * are compared literally, so rewording a message in the transport means changing it here too. The
 * last test needs no server and checks only how stored columns become client settings.
 */
#include "FtpServers.h"
#include "FtpTestSupport.h"
#include "RecordingJob.h"
#include "TestSupport.h"

#include "core/engine/ftp/FtpTransport.h"
#include "core/engine/zip/ZipArchive.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/OptionList.h"

#include <QDir>
#include <QFileInfo>

using namespace testsupport;

namespace {

using TJobLine = TRecordingJob::TLine;

const QString kFtp = "FTP";
// The second number is the read time-out in milliseconds. The test with the silent server expects
// it in the message "не ответил за 1000 мс", so both have to change together.
const TFtpTimeouts kQuick{3000, 1000};

// The parameters are ordered differently from the braces of TLine (text, isError, category), so
// that a plain line can name its category without spelling out the flag.
TJobLine Line(const QString& text, const QString& category = {}, bool isError = false)
{
    return {text, isError, category};
}
// The category stays empty for lines that pass on the server's own reply, such as "550 ..."; the
// job's summary error after it is expected with kFtp.
TJobLine Error(const QString& text, const QString& category = {})
{
    return {text, true, category};
}

// A real archive of about `size` bytes at `path`.
void WriteZip(const QString& path, int size)
{
    TZipArchive zip;
    ASSERT_TRUE(zip.Open(path, TZipArchive::TMode::Create)) << zip.LastError().toStdString();
    ASSERT_TRUE(zip.AddFromMemory("1Cv77Dld.id", BinaryPayload(size))) << zip.LastError().toStdString();
    // Closing is checked as well as adding, because the tests read the file's bytes or serve it
    // right afterwards and need a finished archive.
    ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
}

// The servers get Path("server") as their root, so the remote "/in/base.zip" is the disk file
// server/in/base.zip. Settings are built by value for each test, which may then change single
// columns freely.
class FtpTransportTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // in and out are the two remote folders. rec receives the archive of an exchange without
        // several codes, while with several codes base/PC takes the received archives and base/CP
        // holds those to send.
        for (const char* folder : {"server/in", "server/out", "rec", "base/PC", "base/CP"})
            QDir().mkpath(Path(folder));
    }
    // An ASSERT here leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well. port_ is set last, which is why Exchange() has to be called after
    // this.
    void StartPyFtp(const TPyFtpServer::Options& options = {})
    {
        const QString why = pyftp_.Start(Path("server"), options);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        port_ = pyftp_.Port();
    }
    // Without codes the exchange takes the single-file route through RecFTPFile or SendFile; with
    // "AB,CD" the file names are built from each code. Both directions get the same host, port and
    // login, so one server serves either.
    ExchangeSettings Exchange(const QString& codes = {}) const
    {
        ExchangeSettings e;
        e.ID = 7;
        e.Name = "Склад";
        e.BaseCode = codes;
        e.OneSPath = Path("base");
        // The trailing slash is deliberate input: the tests expect rec/base.zip with one slash
        // here, and nowhere/base.zip for a RecDir given without a slash.
        e.RecDir = Path("rec") + "/";
        e.RecFTPHost = e.SendFTPHost = "127.0.0.1";
        e.RecFTPPort = e.SendFTPPort = QString::number(port_);
        e.RecFtpLogin = e.SendFTPLogin = "user";
        e.RecFTPPsw = e.SendFTPPsw = "secret";
        e.RecFTPPassMode = e.SendFTPPassMode = "p";
        // Only the proxy ports are filled in here, with no proxy host, and the tests expect the
        // connection to go straight to the loopback server.
        e.RecFTPProxyPort = e.SendFTPProxyPort = "8080";
        return e;
    }
    static QStringList Codes(const ExchangeSettings& e) { return SplitCodes(e.BaseCode); }

    TPyFtpServer pyftp_;
    // Tests that run their own server object instead of pyftp_ write its port here before calling
    // Exchange().
    int port_ = 0;
};

TEST_F(FtpTransportTest, ReceiveOneCodeDownloadsIntoRecDirUnderTheRemoteName)
{
    REQUIRE_PYFTPDLIB();
    ASSERT_NO_FATAL_FAILURE(StartPyFtp());
    // A real archive is needed because RecDelFile removes the server's copy only when the
    // downloaded file opens as a zip; plain bytes would leave it in place.
    WriteZip(Path("server/in/base.zip"), 2500);
    const QByteArray archive = ReadFile(Path("server/in/base.zip"));
    // An older file under the target name shows that a good download replaces it.
    WriteFile(Path("rec/base.zip"), "old");
    ExchangeSettings e = Exchange();
    e.RecFTPFile = "/in/base.zip";
    e.RecDelFile = true;

    TRecordingJob job;
    const TReceiveResult result = FtpReceive(job, e, Codes(e), {}, kQuick);
    const QString local = Path("rec/base.zip");
    EXPECT_FALSE(result.EndsJob);
    EXPECT_EQ(result.ExchangeFile, local);
    EXPECT_EQ(ReadFile(local), archive);
    EXPECT_FALSE(QFile::exists(Path("server/in/base.zip")));
    // Comparing the whole list pins the order as well as the texts: the server's copy is deleted
    // before the success line is written. That success line has no category, unlike its
    // counterpart for uploads.
    EXPECT_EQ(job.Lines(), (QList<TJobLine>{
        Line("Подготавливаем подключение к FTP-серверу", kFtp),
        Line("Подключаемся к FTP-серверу", kFtp),
        Line("Подключились к FTP-серверу", kFtp),
        Line("Загружаем файл \"/in/base.zip\" с FTP-сервера", kFtp),
        Line("Записали файл как \"" + local + "\" [2 КБайт] с FTP-сервера", kFtp),
        Line("Удаляем файл с FTP-сервера", kFtp),
        Line("Файл загружен с FTP."),
        Line("Отключаемся от FTP-сервера", kFtp),
        Line("Отключились от FTP-сервера", kFtp)}));
}

TEST_F(FtpTransportTest, ReceiveWithoutDetailsWritesOnlyThePlainLines)
{
    REQUIRE_PYFTPDLIB();
    ASSERT_NO_FATAL_FAILURE(StartPyFtp());
    WriteFile(Path("server/in/base.zip"), "z");
    ExchangeSettings e = Exchange();
    e.RecFTPFile = "/in/base.zip";
    e.RecFTPPassMode = "a";

    // With false the job takes no detail lines, so of the nine lines in the previous test only the
    // three about the file remain.
    TRecordingJob job(false);
    FtpReceive(job, e, Codes(e), {}, kQuick);
    EXPECT_EQ(job.Texts(), QStringList({"Загружаем файл \"/in/base.zip\" с FTP-сервера",
                                        "Записали файл как \"" + Path("rec/base.zip") + "\" [1 Байт] с FTP-сервера",
                                        "Файл загружен с FTP."}));
    // RecDelFile was not set, so the download must leave the server's copy alone.
    EXPECT_TRUE(QFile::exists(Path("server/in/base.zip")));
}

// Several codes: each code's archive goes to PC; a code whose download the
// server refuses (a folder in place of the archive) is reported and skipped;
// the fetched codes are handed to the job.
TEST_F(FtpTransportTest, ReceiveSeveralCodesFetchesEachAndSkipsTheFailedOne)
{
    REQUIRE_PYFTPDLIB();
    ASSERT_NO_FATAL_FAILURE(StartPyFtp());
    WriteFile(Path("server/in/AB1.zip"), "ab");
    QDir().mkpath(Path("server/in/CD1.zip"));
    WriteFile(Path("server/in/EF1.zip"), "ef");
    ExchangeSettings e = Exchange("AB, CD,EF");
    // With several codes this column is a prefix: "/in/" + "AB" + "1.zip" gives /in/AB1.zip, saved
    // as base/PC/AB1.zip.
    e.RecFTPFile = "/in/";

    TRecordingJob job;
    QStringList fetched;
    const TReceiveResult result =
        FtpReceive(job, e, Codes(e), [&](const QString& code) { fetched << code; }, kQuick);
    EXPECT_FALSE(result.EndsJob);
    EXPECT_EQ(fetched, QStringList({"AB", "EF"}));
    // ExchangeFile holds one path only, that of the last code fetched; the callback is what
    // reports each of them.
    EXPECT_EQ(result.ExchangeFile, Path("base/PC/EF1.zip"));
    EXPECT_EQ(ReadFile(Path("base/PC/AB1.zip")), "ab");
    EXPECT_EQ(ReadFile(Path("base/PC/EF1.zip")), "ef");
    EXPECT_FALSE(QFile::exists(Path("base/PC/CD1.zip")));

    const qsizetype failed = job.Texts().indexOf("Ошибка! Невозможно загрузить файл с FTP");
    // indexOf gives -1 when the line is absent, and the checks below also read the line before it.
    // Only an index above 0 makes both accesses valid.
    ASSERT_GT(failed, 0);
    EXPECT_TRUE(job.Lines()[failed].IsError);
    EXPECT_EQ(job.Lines()[failed].Category, kFtp);
    EXPECT_TRUE(job.Lines()[failed - 1].IsError);
    EXPECT_TRUE(job.Lines()[failed - 1].Text.startsWith("550")) << job.Lines()[failed - 1].Text.toStdString();
    // AB and EF succeed around the refused CD, so two successes are expected, and the session is
    // still closed in the usual way at the end.
    EXPECT_EQ(job.Texts().count("Файл загружен с FTP."), 2);
    EXPECT_EQ(job.Texts().last(), "Отключились от FTP-сервера");
}

// A server without MLST and SIZE is asked by its listing; a listing it
// refuses outright is a failed download and ends the job.
TEST_F(FtpTransportTest, ReceiveOneCodeRefusedListingEndsTheJob)
{
    REQUIRE_PYFTPDLIB();
    TPyFtpServer::Options listOnly;
    listOnly.listOnly = true;
    ASSERT_NO_FATAL_FAILURE(StartPyFtp(listOnly));
    ExchangeSettings e = Exchange();
    e.RecFTPFile = "/in/base.zip";
    TRecordingJob job(false);
    const TReceiveResult result = FtpReceive(job, e, Codes(e), {}, kQuick);
    EXPECT_TRUE(result.EndsJob);
    ASSERT_EQ(job.Lines().size(), 2);
    // The file was never created in server/in, so the refusal is the server's answer to the
    // listing of a missing path.
    EXPECT_EQ(job.Lines()[0], Error("550 No such file or directory."));
    EXPECT_EQ(job.Lines()[1], Error("Ошибка! Невозможно загрузить файл с FTP", kFtp));
}

// An empty listing means the file is absent: a plain line, and the job goes on.
TEST_F(FtpTransportTest, ReceiveOneCodeEmptyListingReportsTheFileAbsent)
{
    REQUIRE_TOOL("/usr/sbin/vsftpd");
    TVsftpdServer vsftpd;
    const QString why = vsftpd.Start(Path("server"), Path("vsftpd"));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    port_ = vsftpd.Port();
    ExchangeSettings e = Exchange();
    // This server is used with an anonymous login, and the remote path below is relative to the
    // login folder, without a leading slash.
    e.RecFtpLogin = "anonymous";
    e.RecFTPFile = "in/base.zip";
    WriteFile(Path("rec/base.zip"), "kept");

    TRecordingJob job(false);
    const TReceiveResult result = FtpReceive(job, e, Codes(e), {}, kQuick);
    EXPECT_FALSE(result.EndsJob);
    // The path is returned although nothing was downloaded, so the job can go on with the archive
    // already on disk.
    EXPECT_EQ(result.ExchangeFile, Path("rec/base.zip"));
    EXPECT_EQ(job.Lines(), (QList<TJobLine>{Line(
        "Файл \"in/base.zip\" отсутствует на FTP-сервере. Проверим, есть ли файл на диске...", kFtp)}));
    EXPECT_EQ(ReadFile(Path("rec/base.zip")), "kept");
}

TEST_F(FtpTransportTest, ReceiveBrokenDownloadKeepsTheOldArchiveAndEndsTheJob)
{
    REQUIRE_PYFTPDLIB();
    TPyFtpServer::Options breaking;
    // The server breaks off after 100000 of the 500000 bytes, so the transfer fails with part of
    // the data already received.
    breaking.breakAfter = 100000;
    ASSERT_NO_FATAL_FAILURE(StartPyFtp(breaking));
    WriteFile(Path("server/in/base.zip"), BinaryPayload(500000));
    WriteFile(Path("rec/base.zip"), "previous archive");
    ExchangeSettings e = Exchange();
    e.RecFTPFile = "/in/base.zip";
    e.RecDelFile = true;

    TRecordingJob job(false);
    const TReceiveResult result = FtpReceive(job, e, Codes(e), {}, kQuick);
    EXPECT_TRUE(result.EndsJob);
    EXPECT_EQ(ReadFile(Path("rec/base.zip")), "previous archive");
    // Hidden files are listed too, so a partial download left beside the old archive under a
    // temporary name would be noticed.
    EXPECT_EQ(QDir(Path("rec")).entryList(QDir::Files | QDir::Hidden), QStringList{"base.zip"});
    // RecDelFile is on, yet a failed download must not reach the delete, or the only whole copy
    // would be lost.
    EXPECT_TRUE(QFile::exists(Path("server/in/base.zip")));
    EXPECT_EQ(job.Lines().last(), Error("Ошибка! Невозможно загрузить файл с FTP", kFtp));
    EXPECT_FALSE(job.Texts().contains("Файл загружен с FTP."));
}

TEST_F(FtpTransportTest, ReceiveIntoAMissingFolderEndsTheJobWithoutAFile)
{
    REQUIRE_PYFTPDLIB();
    ASSERT_NO_FATAL_FAILURE(StartPyFtp());
    WriteFile(Path("server/in/base.zip"), "z");
    ExchangeSettings e = Exchange();
    e.RecFTPFile = "/in/base.zip";
    e.RecDir = Path("nowhere");
    TRecordingJob job(false);
    EXPECT_TRUE(FtpReceive(job, e, Codes(e), {}, kQuick).EndsJob);
    EXPECT_FALSE(QFile::exists(Path("nowhere")));
    // The three lines are the announcement of the download, the local file error naming the full
    // path, and the job's summary error.
    ASSERT_EQ(job.Lines().size(), 3);
    EXPECT_TRUE(job.Lines()[1].IsError);
    EXPECT_TRUE(job.Lines()[1].Text.contains(Path("nowhere/base.zip")));
}

// A server that sends half the file, closes the data connection and reports
// success: the size it gave before (SIZE, or the listing where it offers no
// SIZE) shows the file short. The old archive and the server's copy stay.
TEST_F(FtpTransportTest, ReceiveShortDownloadIsAnErrorAndTheServerKeepsTheFile)
{
    REQUIRE_PYFTPDLIB();
    for (const bool listOnly : {false, true}) {
        SCOPED_TRACE(listOnly ? "size from the listing" : "size from SIZE");
        TPyFtpServer::Options shortening;
        // 1515 is half of the 3030 bytes written below, and both numbers appear in the expected
        // message.
        shortening.shortAfter = 1515;
        shortening.listOnly = listOnly;
        // Each pass needs different server options, so it starts its own server, which goes away
        // at the end of the pass, and points port_ at it.
        TPyFtpServer server;
        const QString why = server.Start(Path("server"), shortening);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        port_ = server.Port();
        WriteFile(Path("server/in/base.zip"), BinaryPayload(3030));
        WriteFile(Path("rec/base.zip"), "previous archive");
        ExchangeSettings e = Exchange();
        e.RecFTPFile = "/in/base.zip";
        e.RecDelFile = true;

        TRecordingJob job(false);
        EXPECT_TRUE(FtpReceive(job, e, Codes(e), {}, kQuick).EndsJob);
        EXPECT_EQ(ReadFile(Path("rec/base.zip")), "previous archive");
        EXPECT_EQ(QFileInfo(Path("server/in/base.zip")).size(), 3030);
        QStringList texts;
        for (const TJobLine& line : job.Lines())
            texts << line.Text;
        // filter matches part of a line, so this asks for exactly one line with both sizes
        // whatever text surrounds them.
        EXPECT_EQ(texts.filter("не полностью: 1515 байт из 3030").size(), 1) << texts.join("\n").toStdString();
        EXPECT_FALSE(texts.contains("Файл загружен с FTP."));
        EXPECT_EQ(job.Lines().last(), Error("Ошибка! Невозможно загрузить файл с FTP", kFtp));
    }
}

// A whole file that does not open as an archive is not deleted on the server.
TEST_F(FtpTransportTest, ReceiveKeepsTheServersCopyOfAFileThatIsNoArchive)
{
    REQUIRE_PYFTPDLIB();
    ASSERT_NO_FATAL_FAILURE(StartPyFtp());
    WriteFile(Path("server/in/base.zip"), BinaryPayload(3030));
    ExchangeSettings e = Exchange();
    e.RecFTPFile = "/in/base.zip";
    e.RecDelFile = true;
    TRecordingJob job(false);
    FtpReceive(job, e, Codes(e), {}, kQuick);
    EXPECT_TRUE(QFile::exists(Path("server/in/base.zip")));
    // The file still lands in RecDir at its full size; failing the archive check only prevents the
    // delete.
    EXPECT_EQ(QFileInfo(Path("rec/base.zip")).size(), 3030);
    const QList<TJobLine> lines = job.Lines();
    // The first two lines announce the download and the saved file, so the verdict on the archive
    // is the third.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[2].IsError);
    EXPECT_TRUE(lines[2].Text.contains("не является zip-архивом")) << lines[2].Text.toStdString();
    EXPECT_TRUE(lines[2].Text.contains("Файл на FTP-сервере не удаляется."));
}

// A delete the server refuses is only a plain line; the download stands.
TEST_F(FtpTransportTest, ReceiveRefusedDeleteIsAPlainLine)
{
    REQUIRE_PYFTPDLIB();
    TPyFtpServer::Options noDelete;
    // These pyftpdlib permissions allow changing folder, listing and reading; the missing "d"
    // makes the server refuse the delete.
    noDelete.perm = "elr";
    ASSERT_NO_FATAL_FAILURE(StartPyFtp(noDelete));
    // A real archive again: with anything else the delete would not be attempted and the refusal
    // would not be seen.
    WriteZip(Path("server/in/base.zip"), 100);
    ExchangeSettings e = Exchange();
    e.RecFTPFile = "/in/base.zip";
    e.RecDelFile = true;
    TRecordingJob job(false);
    EXPECT_FALSE(FtpReceive(job, e, Codes(e), {}, kQuick).EndsJob);
    ASSERT_EQ(job.Lines().size(), 4);
    EXPECT_FALSE(job.Lines()[2].IsError);
    EXPECT_TRUE(job.Lines()[2].Text.startsWith("550")) << job.Lines()[2].Text.toStdString();
    EXPECT_EQ(job.Lines()[3], Line("Файл загружен с FTP."));
    EXPECT_TRUE(QFile::exists(Path("server/in/base.zip")));
}

// Connection problems: the message as a plain line, then the job's error line.
TEST_F(FtpTransportTest, ConnectFailuresEndTheJobWithTheProblemLine)
{
    REQUIRE_PYFTPDLIB();
    ASSERT_NO_FATAL_FAILURE(StartPyFtp());
    ExchangeSettings e = Exchange();
    e.RecFTPPsw = e.SendFTPPsw = "wrong";
    e.RecFTPFile = "/in/base.zip";
    e.SendFile = Path("out.zip");
    e.SendFTPFile = "/out/base.zip";
    // The file to send exists, so the wrong password is the only reason for the send to fail.
    WriteFile(Path("out.zip"), "o");

    TRecordingJob receive(false);
    EXPECT_TRUE(FtpReceive(receive, e, Codes(e), {}, kQuick).EndsJob);
    ASSERT_EQ(receive.Lines().size(), 2);
    // Receive and send report a refused login as a plain line, while FtpArchiveUpload reports the
    // same reply as an error.
    EXPECT_EQ(receive.Lines()[0], Line("530 Authentication failed."));
    EXPECT_EQ(receive.Lines()[1], Error("Ошибка! Проблемы при работе с FTP...", kFtp));

    TRecordingJob send(false);
    EXPECT_TRUE(FtpSend(send, e, Codes(e), {}, kQuick).EndsJob);
    ASSERT_EQ(send.Lines().size(), 2);
    EXPECT_EQ(send.Lines()[0], Line("530 Authentication failed."));
    // The summary texts of the two directions differ: three dots after a failed receive, one after
    // a failed send.
    EXPECT_EQ(send.Lines()[1], Error("Ошибка! Проблемы при работе с FTP.", kFtp));
    EXPECT_FALSE(QFile::exists(Path("server/out/base.zip")));
}

// A server that stops answering holds the job for the read time-out only.
TEST_F(FtpTransportTest, ReceiveFromAServerThatStopsAnsweringEndsTheJob)
{
    REQUIRE_TOOL("/usr/bin/python3");
    TScriptedFtpServer server;
    // The script answers USER, PASS and TYPE and then falls silent. Login therefore succeeds and
    // the time-out hits the download, which is why the summary speaks of loading the file and not
    // of connection problems.
    const QString why = server.Start({"--reply", "USER=331 password\\r\\n", "--reply", "PASS=230 in\\r\\n",
                                      "--reply", "TYPE=200 binary\\r\\n"});
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    port_ = server.Port();
    ExchangeSettings e = Exchange();
    e.RecFTPFile = "/in/base.zip";
    TRecordingJob job(false);
    EXPECT_TRUE(FtpReceive(job, e, Codes(e), {}, kQuick).EndsJob);
    EXPECT_EQ(job.Lines(), (QList<TJobLine>{Error("FTP-сервер не ответил за 1000 мс"),
                                          Error("Ошибка! Невозможно загрузить файл с FTP", kFtp)}));
}

TEST_F(FtpTransportTest, SendOneCodeUploadsSendFileToSendFTPFile)
{
    REQUIRE_PYFTPDLIB();
    ASSERT_NO_FATAL_FAILURE(StartPyFtp());
    ExchangeSettings e = Exchange();
    e.SendFile = Path("base/out.zip");
    e.SendFTPFile = "/out/base.zip";
    e.SendFTPPassMode = "a";
    WriteFile(e.SendFile, QByteArray(4800, 's'));
    // The old remote file is longer than the new one, 9000 bytes against 4800, so the exact
    // comparison would also catch an upload that left the old tail in place.
    WriteFile(Path("server/out/base.zip"), QByteArray(9000, 'o'));

    TRecordingJob job;
    EXPECT_FALSE(FtpSend(job, e, Codes(e), {}, kQuick).EndsJob);
    EXPECT_EQ(ReadFile(Path("server/out/base.zip")), QByteArray(4800, 's'));
    // The "Подключаемся" line carries no category when sending, though it does when receiving. At
    // 4800 bytes the size is still given in bytes.
    EXPECT_EQ(job.Lines(), (QList<TJobLine>{
        Line("Подготавливаем подключение к FTP-серверу", kFtp),
        Line("Подключаемся к FTP-серверу"),
        Line("Подключились к FTP-серверу", kFtp),
        Line("Отправляем файл \"/out/base.zip\" [4800 Байт] на FTP-сервер", kFtp),
        Line("Файл загружен на FTP.", kFtp),
        Line("Отключаемся от FTP-сервера", kFtp),
        Line("Отключились от FTP-сервера", kFtp)}));
}

TEST_F(FtpTransportTest, SendOneCodeFailedUploadEndsTheJob)
{
    REQUIRE_PYFTPDLIB();
    ASSERT_NO_FATAL_FAILURE(StartPyFtp());
    ExchangeSettings e = Exchange();
    e.SendFile = Path("base/missing.zip");
    e.SendFTPFile = "/out/base.zip";
    TRecordingJob job(false);
    EXPECT_TRUE(FtpSend(job, e, Codes(e), {}, kQuick).EndsJob);
    // A missing local file is found before the upload is announced, so the first line is already
    // the error with its path.
    ASSERT_EQ(job.Lines().size(), 2);
    EXPECT_TRUE(job.Lines()[0].IsError);
    EXPECT_TRUE(job.Lines()[0].Text.contains(e.SendFile));
    EXPECT_EQ(job.Lines()[1], Error("Ошибка! Невозможно загрузить файл на FTP.", kFtp));
}

// Several codes: the remote name is SendFTPFile followed directly by code +
// "0.zip"; only served codes go; a failed code does not stop the others.
TEST_F(FtpTransportTest, SendSeveralCodesUploadsEachServedCode)
{
    REQUIRE_PYFTPDLIB();
    ASSERT_NO_FATAL_FAILURE(StartPyFtp());
    WriteFile(Path("base/CP/AB0.zip"), "ab");
    WriteFile(Path("base/CP/EF0.zip"), "ef");
    // GH has its archive ready, so only the served callback can keep it from being sent.
    WriteFile(Path("base/CP/GH0.zip"), "gh");
    // The prefix is joined without adding a slash: "/out/" + "AB" + "0.zip" lands in the folder
    // out, while "/out" gives outAB0.zip in the server's root.
    struct {
        QString remote;
        QStringList uploaded;
    } const cases[] = {{"/out/", {"out/AB0.zip", "out/EF0.zip"}}, {"/out", {"outAB0.zip", "outEF0.zip"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote.toStdString());
        ExchangeSettings e = Exchange("AB,CD,EF,GH");
        e.SendFTPFile = c.remote;
        TRecordingJob job(false);
        const auto served = [](const QString& code) { return code != "GH"; };
        // The job goes on although CD fails for lack of a local file. Of four codes, AB and EF are
        // uploaded, CD gives the one error and GH is skipped without a line.
        EXPECT_FALSE(FtpSend(job, e, Codes(e), served, kQuick).EndsJob);
        for (const QString& name : c.uploaded)
            EXPECT_TRUE(QFile::exists(Path("server/" + name))) << name.toStdString();
        EXPECT_FALSE(QFile::exists(Path("server/out/GH0.zip")));
        EXPECT_EQ(job.Texts().count("Файл загружен на FTP."), 2);
        EXPECT_EQ(job.Texts().count("Ошибка! Невозможно загрузить файл на FTP."), 1);
    }
}

// The server gives up in the middle of the first code's upload; the error
// carries its reply and the next code still goes.
TEST_F(FtpTransportTest, SendSeveralCodesGoesOnAfterAnUploadBrokenMidway)
{
    REQUIRE_PYFTPDLIB();
    TPyFtpServer::Options breaking;
    // The server gives up after 1 MiB of the 4 MiB file, well before the client has sent
    // everything.
    breaking.breakUploadAfter = 1 << 20;
    ASSERT_NO_FATAL_FAILURE(StartPyFtp(breaking));
    WriteFile(Path("base/CP/AB0.zip"), BinaryPayload(4 << 20));
    WriteFile(Path("base/CP/CD0.zip"), "cd");
    ExchangeSettings e = Exchange("AB,CD");
    e.SendFTPFile = "/out/";
    TRecordingJob job(false);
    EXPECT_FALSE(FtpSend(job, e, Codes(e), {}, kQuick).EndsJob);
    // AB gives the server's reply and the summary error, CD gives one success; the last line shows
    // that the broken upload did not spoil the work for the next code.
    ASSERT_EQ(job.Lines().size(), 3) << job.Texts().join(" | ").toStdString();
    EXPECT_TRUE(job.Lines()[0].IsError);
    EXPECT_TRUE(job.Lines()[0].Text.contains("426")) << job.Lines()[0].Text.toStdString();
    EXPECT_EQ(job.Lines()[1], Error("Ошибка! Невозможно загрузить файл на FTP.", kFtp));
    EXPECT_EQ(job.Lines()[2], Line("Файл загружен на FTP.", kFtp));
    EXPECT_EQ(ReadFile(Path("server/out/CD0.zip")), "cd");
}

// Reuses the server and folders of the transport fixture, with an ArchiveTask in place of the
// exchange settings.
class FtpArchiveUploadTest : public FtpTransportTest {
protected:
    // Needs a started server like Exchange(), but here the port is a number and there is one set
    // of columns, as an archive task only uploads.
    ArchiveTask Task() const
    {
        ArchiveTask t;
        t.Name = "Бухгалтерия";
        t.FTPHost = "127.0.0.1";
        t.FTPPort = port_;
        t.FTPLogin = "user";
        t.FTPPsw = "secret";
        t.FTPMode = "p";
        // FTPFile is a prefix here too: the dump's own file name is appended, without its local
        // folder.
        t.FTPFile = "/out/";
        return t;
    }
};

TEST_F(FtpArchiveUploadTest, StoresTheDumpUnderFTPFileAndItsName)
{
    REQUIRE_PYFTPDLIB();
    ASSERT_NO_FATAL_FAILURE(StartPyFtp());
    const QString dump = Path("2024-03-05_14-07-09_05.zip");
    WriteFile(dump, QByteArray(6000, 'd'));
    TRecordingJob job(false);
    EXPECT_TRUE(FtpArchiveUpload(job, Task(), dump, kQuick));
    EXPECT_EQ(ReadFile(Path("server/out/2024-03-05_14-07-09_05.zip")), QByteArray(6000, 'd'));
    EXPECT_TRUE(QFile::exists(dump));
    // The job was created without details, yet the connection lines are expected: an archive
    // upload writes them regardless. The size is cut, not rounded: 6000 / 1024 = 5.86 is shown as
    // 5 КБайт.
    EXPECT_EQ(job.Lines(), (QList<TJobLine>{
        Line("Подготавливаем подключение к FTP-серверу", kFtp),
        Line("Подключаемся к FTP-серверу"),
        Line("Подключились к FTP-серверу", kFtp),
        Line("Отправляем файл \"/out/2024-03-05_14-07-09_05.zip\" [5 КБайт] на FTP-сервер", kFtp),
        Line("Файл загружен на FTP.", kFtp),
        Line("Отключаемся от FTP-сервера", kFtp),
        Line("Отключились от FTP-сервера", kFtp)}));
}

TEST_F(FtpArchiveUploadTest, RefusedStoreAndRefusedLoginFailTheUpload)
{
    REQUIRE_PYFTPDLIB();
    ASSERT_NO_FATAL_FAILURE(StartPyFtp());
    const QString dump = Path("dump.zip");
    WriteFile(dump, "d");

    ArchiveTask missingFolder = Task();
    missingFolder.FTPFile = "/nowhere/";
    TRecordingJob store(false);
    EXPECT_FALSE(FtpArchiveUpload(store, missingFolder, dump, kQuick));
    // Four lines up to the announced upload, then the server's reply and the summary error. No
    // disconnect lines follow a failure.
    ASSERT_EQ(store.Lines().size(), 6);
    EXPECT_TRUE(store.Lines()[4].IsError);
    // Only the first two digits are compared, so either 550 or 553 is accepted for the missing
    // folder.
    EXPECT_TRUE(store.Lines()[4].Text.startsWith("55")) << store.Lines()[4].Text.toStdString();
    EXPECT_EQ(store.Lines()[5], Error("Ошибка! Невозможно загрузить файл на FTP.", kFtp));

    ArchiveTask wrongLogin = Task();
    wrongLogin.FTPPsw = "wrong";
    TRecordingJob login(false);
    EXPECT_FALSE(FtpArchiveUpload(login, wrongLogin, dump, kQuick));
    // The login fails after the first two connection lines, so neither "Подключились" nor an
    // upload line appears.
    ASSERT_EQ(login.Lines().size(), 4);
    // A refused login is a failed connection: the server's words, then its own line.
    EXPECT_EQ(login.Lines()[2], Error("530 Authentication failed."));
    EXPECT_EQ(login.Lines()[3], Error("Ошибка! Не получается подключиться к FTP.", kFtp));
}

TEST(FtpTransportSettings, ColumnsMapOntoTheClientSettings)
{
    ExchangeSettings e;
    // The blanks around the host are there to be trimmed.
    e.RecFTPHost = " ftp.example.org ";
    e.RecFTPPort = "2121";
    e.RecFtpLogin = "rl";
    e.RecFTPPsw = "rp";
    e.RecFTPProxyType = 4;
    e.RecFTPProxyHost = "proxy";
    e.RecFTPProxyPort = "8080";
    e.RecFTPProxyUser = "pu";
    e.RecFTPProxyPsw = "pp";
    e.SendFTPHost = "send.example.org";
    // Ports are stored as text; one that is not a number becomes 0 instead of being read partly as
    // 21.
    e.SendFTPPort = "x21";
    // A proxy type outside the known values falls back to None, while 4 above maps to UserPass and
    // 2 below to Site.
    e.SendFTPProxyType = 9;
    const TFtpSettings rec = ReceiveFtpSettings(e);
    EXPECT_EQ(rec.host, "ftp.example.org");
    EXPECT_EQ(rec.port, 2121);
    EXPECT_EQ(rec.user, "rl");
    EXPECT_EQ(rec.password, "rp");
    EXPECT_EQ(rec.proxyType, TFtpProxyType::UserPass);
    EXPECT_EQ(rec.proxyHost, "proxy");
    EXPECT_EQ(rec.proxyPort, 8080);
    EXPECT_EQ(rec.proxyUser, "pu");
    EXPECT_EQ(rec.proxyPassword, "pp");
    const TFtpSettings send = SendFtpSettings(e);
    EXPECT_EQ(send.host, "send.example.org");
    EXPECT_EQ(send.port, 0);
    EXPECT_EQ(send.proxyType, TFtpProxyType::None);

    // Only the exact "p" is passive; only the exact "y" asks for TLS.
    for (const auto& [mode, passive] : {std::pair{"p", true}, {"a", false}, {"", false}, {"P", false}, {"pp", false}}) {
        e.RecFTPPassMode = mode;
        EXPECT_EQ(ReceiveFtpSettings(e).passive, passive) << mode;
    }
    for (const auto& [flag, tls] : {std::pair{"y", true}, {"n", false}, {"", false}, {"Y", false}}) {
        // Both directions are set at once because each has its own TLS column and has to read it
        // by the same rule.
        e.RecFTPTLS = e.SendFTPTLS = flag;
        EXPECT_EQ(ReceiveFtpSettings(e).tls, tls) << flag;
        EXPECT_EQ(SendFtpSettings(e).tls, tls) << flag;
    }

    ArchiveTask task;
    task.FTPHost = "arc";
    task.FTPPort = 21;
    task.FTPMode = "p";
    task.FTPProxyType = 2;
    EXPECT_TRUE(ArchiveFtpSettings(task).passive);
    EXPECT_EQ(ArchiveFtpSettings(task).proxyType, TFtpProxyType::Site);
    // FTPTLS has not been set at this point, so a task without the flag connects without TLS.
    EXPECT_FALSE(ArchiveFtpSettings(task).tls);
    task.FTPTLS = "y";
    EXPECT_TRUE(ArchiveFtpSettings(task).tls);
}

} // namespace
