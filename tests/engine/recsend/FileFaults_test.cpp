#include "RecSendFixture.h"
#include "SmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Fills the file system of folder to the last byte.
void FillUp(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder + "/filler").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
    ::close(fd);
}

// The peripheral infobase 0A receives from and sends to CB through the
// folder "share", as the receive and send tests set it up.
class FileFaults : public RecSendTest {
protected:
    void SetUp() override
    {
        RecSendTest::SetUp();
        InitInfobase("cb", {"--code=CB", "--peer=0A", "--write=" + Path("share/CB-0A.zip"),
                            "--read=" + Path("share/0A-CB.zip"), QStringLiteral("--record=item=Стол")});
        InitInfobase("0a", {"--code=0A", "--peer=CB", "--read=" + Path("0a/in/CB-0A.zip"),
                            "--write=" + Path("0a/out/0A-CB.zip"), "--record=own=1"});
        PeerSends("cb", "0A");
        exchange_ = NewExchange("0a", "CB");
        exchange_.RecLocalFilename = Path("share/CB-0A.zip");
        exchange_.RecDir = Path("0a/in");
        exchange_.RecDelFile = true;
        exchange_.SendFile = Path("0a/out/0A-CB.zip");
        exchange_.SendLocalFilename = Path("share/0A-CB.zip");
    }

    ExchangeSettings exchange_;
};

} // namespace

// A copy that does not reach the disk whole, or a source that is not a
// regular file, fails the receive: never "Скопировали", never a stamp, never
// the source deleted, never the Configurator, and the job does not hang.
TEST_F(FileFaults, AReceiveWhoseCopyFailsKeepsTheSource)
{
    SmallFileSystem disk(64 * 1024);
    REQUIRE_MOUNTED(disk);
    FillUp(disk.Path());
    const QByteArray archive = ReadFile(Path("share/CB-0A.zip"));
    ASSERT_FALSE(archive.isEmpty());
    const struct {
        const char* name;
        std::function<void()> arrange;
        QStringList errors;
    } cases[] = {
        {"full disk",
         [&] { exchange_.RecDir = disk.Path("in"); },
         {"Ошибка при копировании файла!", "Ошибка! Проблемы при копировании файла..."}},
        {"a FIFO in the archive's place",
         [&] {
             exchange_.RecDir = Path("0a/in");
             QFile::remove(Path("share/CB-0A.zip"));
             ASSERT_EQ(::mkfifo(QFile::encodeName(Path("share/CB-0A.zip")).constData(), 0644), 0);
         },
         {QStringLiteral("Ошибка! \"%1\" не является обычным файлом, он не копируется.").arg(Path("share/CB-0A.zip"))}},
        // The share's writer points the archive at a file only the program may read.
        {"a link in the archive's place",
         [&] {
             QFile::remove(Path("share/CB-0A.zip"));
             WriteFile(Path("private/secret.zip"), archive);
             QFile(Path("private/secret.zip")).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
             ASSERT_TRUE(QFile::link(Path("private/secret.zip"), Path("share/CB-0A.zip")));
         },
         {QStringLiteral("Ошибка! \"%1\" является символической ссылкой, файл по ней не копируется.")
              .arg(Path("share/CB-0A.zip"))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_->lines.Clear();
        c.arrange();
        const int id = Save(exchange_);
        Receive(id);
        EXPECT_EQ(ErrorTexts(), c.errors) << Texts().join('\n').toStdString();
        EXPECT_TRUE(Texts().filter("Скопировали").isEmpty());
        EXPECT_TRUE(QFileInfo::exists(Path("share/CB-0A.zip"))) << "the only copy stays";
        EXPECT_TRUE(Journal("0a").isEmpty());
        EXPECT_EQ(Stamp(id, "LastDoRead").Days(), 0.0);
        EXPECT_TRUE(QDir(exchange_.RecDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    EXPECT_TRUE(QFileInfo(Path("share/CB-0A.zip")).isSymLink()) << "the link is not deleted";
    QFile::remove(Path("share/CB-0A.zip"));
    WriteFile(Path("share/CB-0A.zip"), archive);
}

TEST_F(FileFaults, ASendWhoseCopyFailsIsNotReportedAsCopied)
{
    SmallFileSystem disk(64 * 1024);
    REQUIRE_MOUNTED(disk);
    FillUp(disk.Path());
    exchange_.SendLocalFilename = disk.Path("0A-CB.zip");
    const int id = Save(exchange_);
    Send(id);
    EXPECT_TRUE(ErrorTexts().contains("Ошибка! Невозможно скопировать файл.")) << Texts().join('\n').toStdString();
    EXPECT_FALSE(Wrote("Файл скопирован."));
    EXPECT_FALSE(QFileInfo::exists(disk.Path("0A-CB.zip")));
    EXPECT_EQ(Stamp(id, "LastDoWrite").Days(), 0.0);
}
