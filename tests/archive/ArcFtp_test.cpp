/*
 * Runs archive jobs that store their dump on an FTP server, against a local server, and checks
 * both ends of the transfer. StartServer has to come before FtpTask, which copies the server's
 * port into the task. After a run the tests compare the server's folder, the dump in the temporary
 * folder, the lines shown and the task's LastArc. A good upload moves LastArc to the starting
 * moment; a failed one leaves it unset.
 */
#include "ArcFixture.h"
#include "FtpServers.h"

#include "core/engine/jobs/Messages.h"

#include <QDir>
#include <QFileInfo>
#include <unistd.h>

using namespace testsupport;

namespace {

// Derived from the fixture's starting moment, 14:07:09.005: the 5 milliseconds appear as "05". It
// matches as long as the virtual clock still stands there when the dump is named.
const QString kDump = "2024-03-05_14-07-09_05.zip";

class ArcFtpTest : public ArcTest {
protected:
    void StartServer()
    {
        ASSERT_TRUE(QDir().mkpath(Path("ftproot/raspred")));
        // Start gives an error text, and an empty one means success; comparing the strings puts
        // the reason into the failure message.
        ASSERT_EQ(server_.Start(Path("ftproot")), QString());
    }
    // The folder ends in a slash, and the dump's name is appended to it: "/raspred/" becomes
    // "/raspred/2024-03-05_14-07-09_05.zip".
    ArchiveTask FtpTask(const QString& mode, const QString& password = "secret")
    {
        ArchiveTask task = NewTask("ib");
        task.StoreType = "f";
        task.FTPHost = "127.0.0.1";
        task.FTPPort = server_.Port();
        task.FTPLogin = "user";
        task.FTPPsw = password;
        task.FTPMode = mode;
        task.FTPFile = "/raspred/";
        return task;
    }

    // Where a dump waits for its upload: the user's private temporary folder.
    QString TemporaryDump() const
    {
        return Path("tmp/quorvandel-dumps-" + QString::number(geteuid()) + "/" + kDump);
    }

    // Destroyed with the fixture, after TearDown, so it outlives the host.
    TPyFtpServer server_;
};

} // namespace

TEST_F(ArcFtpTest, DumpIsUploadedInBothModesAndKeptInTheTemporaryFolder)
{
    REQUIRE_PYFTPDLIB();
    InitInfobase("ib");
    StartServer();
    for (const QString mode : {"p", "a"}) {
        SCOPED_TRACE(mode.toStdString());
        host_->lines.Clear();
        // Both rounds produce the same file name, so a dump left on the server or in the temporary
        // folder by the first would satisfy the checks of the second.
        QDir(Path("ftproot/raspred")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Path("ftproot/raspred")));
        QDir(Path("tmp")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Path("tmp")));
        const int id = Save(FtpTask(mode));

        Run(id);

        const QString local = TemporaryDump();
        ASSERT_TRUE(QFileInfo::exists(local)) << "the dump stays in the temporary folder";
        EXPECT_EQ(ReadFile(Path("ftproot/raspred/" + kDump)), ReadFile(local));
        EXPECT_TRUE(FilesIn("arc").isEmpty());
        const QString size = QString::number(QFileInfo(local).size()) + " Байт";
        const QStringList texts = Texts();
        const QStringList ftpLines{
            "Подготавливаем подключение к FTP-серверу",
            "Подключаемся к FTP-серверу",
            "Подключились к FTP-серверу",
            "Отправляем файл \"/raspred/" + kDump + "\" [" + size + "] на FTP-сервер",
            "Файл загружен на FTP.",
            "Отключаемся от FTP-сервера",
            "Отключились от FTP-сервера",
        };
        // Looks for the first FTP line and then compares seven lines in a row, so a missing, extra
        // or reordered line within the block fails, while lines before and after it are free.
        const qsizetype from = texts.indexOf(ftpLines.first());
        ASSERT_GE(from, 0) << texts.join('\n').toStdString();
        EXPECT_EQ(texts.mid(from, ftpLines.size()), ftpLines) << texts.join('\n').toStdString();
        EXPECT_TRUE(ErrorTexts().isEmpty()) << ErrorTexts().join('\n').toStdString();
        EXPECT_EQ(Load(id).LastArc, TMoment::FromDateTime(StartMoment()));
    }
    // All but "Подключаемся к FTP-серверу" go to the FTP file, twice.
    EXPECT_EQ(HistoryFile("FTP").size(), 12);
}

// A login the server refuses and a port where nobody listens are both a
// failed connection: the server's or the system's words, then the one line
// administrators know, both marked as errors.
TEST_F(ArcFtpTest, FailedConnectionFailsTheRunWithItsOwnLine)
{
    REQUIRE_PYFTPDLIB();
    InitInfobase("ib");
    StartServer();
    struct TCase {
        const char* name;
        QString password;
        bool closedPort;
    };
    // In the first round the server answers and refuses the login; in the second the password is
    // right, but the port is replaced by a free one.
    for (const TCase& c : {TCase{"wrong password", "wrong", false}, TCase{"nobody listens", "secret", true}}) {
        SCOPED_TRACE(c.name);
        host_->lines.Clear();
        // The event script appends, so the entry of the first round would otherwise still be there
        // in the second.
        QFile::remove(Path("events.txt"));
        ArchiveTask task = FtpTask("p", c.password);
        task.Name = QString::fromUtf8(c.name);
        if (c.closedPort)
            task.FTPPort = FreePort();
        // Both outcomes are recorded, so a run that wrongly took the successful path would show up
        // in EventsRun().
        task.Event = RecordingEvents({"AfterEventSuc", "AfterEventFail"});
        const int id = Save(task);

        Run(id);

        const QStringList errors = ErrorTexts();
        ASSERT_EQ(errors.size(), 2) << Texts().join('\n').toStdString();
        EXPECT_FALSE(errors[0].isEmpty());
        EXPECT_EQ(errors[1], "Ошибка! Не получается подключиться к FTP.");
        EXPECT_FALSE(Texts().join('\n').contains("Проблемы при работе с FTP"));
        // The task itself is named "wrong password" in the first round. The check works because
        // Texts() strips the job's name from each line.
        EXPECT_FALSE(Texts().join('\n').contains("wrong")) << "the password is not shown";
        EXPECT_EQ(EventsRun(), QStringList{"AfterEventFail"});
        EXPECT_TRUE(QDir(Path("ftproot/raspred")).isEmpty());
        EXPECT_TRUE(QFileInfo::exists(TemporaryDump())) << "the whole dump is kept for another try";
        // An equal default moment means that the failed upload was not counted as an archive made.
        EXPECT_EQ(Load(id).LastArc, TMoment());
        EXPECT_TRUE(host_->Messages().isEmpty());
    }
}

TEST_F(ArcFtpTest, RefusedStoreIsReportedWithTheServersWords)
{
    REQUIRE_PYFTPDLIB();
    InitInfobase("ib");
    StartServer();
    ArchiveTask task = FtpTask("p");
    // The login succeeds here, but StartServer made no such folder, so it is the store that fails.
    // The closing line differs from that of a failed connection.
    task.FTPFile = "/missing/";
    const int id = Save(task);

    Run(id);

    const QStringList errors = ErrorTexts();
    ASSERT_EQ(errors.size(), 2) << Texts().join('\n').toStdString();
    EXPECT_FALSE(errors[0].isEmpty());
    EXPECT_EQ(errors[1], "Ошибка! Невозможно загрузить файл на FTP.");
    EXPECT_EQ(Load(id).LastArc, TMoment());
}
