#include "FtpServers.h"
#include "SmallFileSystem.h"
#include "TestSupport.h"
#include "core/engine/contents/StagedFiles.h"
#include "core/engine/ftp/FtpClient.h"
#include "core/engine/ftp/FtpError.h"
#include "core/engine/local/LocalCopy.h"
#include "core/engine/mail/IncomingLetter.h"
#include "core/engine/mail/MailError.h"
#include "core/engine/zip/ZipArchive.h"
#include "core/storage/IniFile.h"
#include "platform/DurableFile.h"
#include "platform/OneCRegistry.h"
#include "platform/ServiceUnit.h"
#include "platform/XdgAutostart.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <functional>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Every way the program replaces or hands on a file. Prepare makes what the
// write reads (a source, an archive, a letter) in a folder of ample space;
// write puts the bytes into target and gives the failure text (empty on
// success).
struct TWriterCase {
    const char* name;
    std::function<void(const QByteArray& payload, const QString& scratch)> prepare;
    std::function<QString(const QString& target, const QByteArray& payload, const QString& scratch)> write;
    // Why the row cannot run here (a server missing), empty when it can.
    std::function<QString()> missing = [] { return QString(); };
};

// Fails the row on CI, else says loudly that it is skipped; true when it can run.
bool CanRun(const TWriterCase& writer)
{
    const QString why = writer.missing();
    if (why.isEmpty())
        return true;
    if (OnCi())
        ADD_FAILURE() << writer.name << ": " << why.toStdString();
    else
        std::cout << "[  SKIPPED ] " << writer.name << ": " << why.toStdString() << std::endl;
    return false;
}

void NothingToPrepare(const QByteArray&, const QString&) {}

QString WriteDurably(const QString& target, const QByteArray& payload, const QString&)
{
    TDurableFile file(target);
    if (!file.Open() || !file.Write(payload) || !file.Commit())
        return file.Error();
    return {};
}

QString SaveSettings(const QString& target, const QByteArray& payload, const QString&)
{
    TIniFile ini;
    ini.Parse(QString::fromLatin1(payload));
    QString error;
    return ini.Save(target, &error) ? QString() : error;
}

void MakeSource(const QByteArray& payload, const QString& scratch)
{
    WriteFile(scratch + "/source.zip", payload);
}

QString CopyLocally(const QString& target, const QByteArray&, const QString& scratch)
{
    return CopyFileReplacing(scratch + "/source.zip", target);
}

void MakeArchive(const QByteArray& payload, const QString& scratch)
{
    const QString path = scratch + "/exchange.zip";
    QFile::remove(path);
    TZipArchive zip;
    ASSERT_TRUE(zip.Open(path, TZipArchive::TMode::Create));
    ASSERT_TRUE(zip.AddFromMemory("a.bin", payload));
    ASSERT_TRUE(zip.Close()) << zip.LastError().toStdString();
}

QString ExtractOne(const QString& target, const QByteArray&, const QString& scratch)
{
    TZipArchive zip;
    if (!zip.Open(scratch + "/exchange.zip", TZipArchive::TMode::Read))
        return zip.LastError();
    const std::optional<TZipEntry> entry = zip.Find("a.bin");
    return zip.ExtractToFile(*entry, target) ? QString() : zip.LastError();
}

QString ExtractStaged(const QString& target, const QByteArray&, const QString& scratch)
{
    TZipArchive zip;
    if (!zip.Open(scratch + "/exchange.zip", TZipArchive::TMode::Read))
        return zip.LastError();
    const std::optional<TZipEntry> entry = zip.Find("a.bin");
    TStagedFiles staged;
    QString error;
    if (!staged.Stage(zip, *entry, target, error))
        return error;
    for (const TStagedFiles::TPlaced& placed : staged.PutInPlace())
        if (!placed.error.isEmpty())
            return placed.error;
    return {};
}

void MakeLetter(const QByteArray& payload, const QString& scratch)
{
    QByteArray letter = "From: a@example.org\r\nTo: b@example.org\r\nSubject: exchange\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                        "--B\r\nContent-Type: application/zip; name=\"a.zip\"\r\n"
                        "Content-Disposition: attachment; filename=\"a.zip\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray encoded = payload.toBase64();
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        letter += encoded.mid(at, 76) + "\r\n";
    letter += "--B--\r\n";
    WriteFile(scratch + "/letter.eml", letter);
}

QString SaveAttachment(const QString& target, const QByteArray&, const QString& scratch)
{
    try {
        TIncomingLetter parsed(scratch + "/letter.eml", "CP1251");
        for (int i = 0; i < parsed.Parts().size(); ++i)
            if (parsed.Parts()[i].IsAttachment) {
                parsed.SaveAttachment(i, target);
                return {};
            }
        return "no attachment";
    } catch (const TMailError& e) {
        return e.Message();
    }
}

// One pyftpdlib at a time, serving scratch/server of the running test.
std::unique_ptr<TPyFtpServer> ftpServer;
QString ftpRoot;

void ServeOverFtp(const QByteArray& payload, const QString& scratch)
{
    WriteFile(scratch + "/server/in/base.zip", payload);
    if (ftpRoot != scratch + "/server") {
        ftpServer = std::make_unique<TPyFtpServer>();
        ftpRoot = scratch + "/server";
        ASSERT_EQ(ftpServer->Start(ftpRoot), "");
    }
}

QString DownloadOverFtp(const QString& target, const QByteArray&, const QString&)
{
    TFtpSettings settings;
    settings.host = "127.0.0.1";
    settings.port = ftpServer->Port();
    settings.user = "user";
    settings.password = "secret";
    settings.passive = true;
    settings.connectTimeoutMs = 3000;
    settings.readTimeoutMs = 3000;
    try {
        TFtpClient client(settings);
        client.Connect();
        client.Download("/in/base.zip", target);
        return {};
    } catch (const TFtpError& e) {
        return e.Message();
    }
}

const TWriterCase kWriters[] = {
    {"durable file", NothingToPrepare, WriteDurably},
    {"settings file", NothingToPrepare, SaveSettings},
    {"local copy", MakeSource, CopyLocally},
    {"zip extraction", MakeArchive, ExtractOne},
    {"staged extraction", MakeArchive, ExtractStaged},
    {"attachment save", MakeLetter, SaveAttachment},
    {"FTP download", ServeOverFtp, DownloadOverFtp, MissingPyftpdlib},
};

// Settings-like text that does not compress, some 200 KiB.
QByteArray Payload()
{
    QByteArray text = "[Main]\n";
    QRandomGenerator random(7);
    while (text.size() < 200 * 1024)
        text += "Key" + QByteArray::number(text.size()) + '=' + QByteArray::number(random.generate64(), 36) + '\n';
    return text;
}

QStringList FolderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

class DurableFileTest : public SandboxTest {
protected:
    void TearDown() override
    {
        ftpServer.reset();
        ftpRoot.clear();
    }
};

} // namespace

TEST_F(DurableFileTest, EveryWriterReplacesTheTargetWhenThereIsRoom)
{
    const QByteArray payload = Payload();
    QDir().mkpath(Path("scratch"));
    for (const TWriterCase& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        if (!CanRun(writer))
            continue;
        const QString folder = Path(writer.name);
        QDir().mkpath(folder);
        WriteFile(folder + "/target", "old content");
        writer.prepare(payload, Path("scratch"));
        EXPECT_EQ(writer.write(folder + "/target", payload, Path("scratch")), "");
        EXPECT_EQ(ReadFile(folder + "/target"), payload);
        EXPECT_EQ(FolderEntries(folder), QStringList{"target"});
    }
}

// A disk that fills in the middle of the write, as a real small tmpfs and as
// a file that cannot grow past 32 KiB: every writer fails, says which file,
// keeps the old target whole and leaves no temporary file.
TEST_F(DurableFileTest, AFullDiskFailsEveryWriterAndKeepsTheOldTarget)
{
    const QByteArray payload = Payload();
    QDir().mkpath(Path("scratch"));
    SmallFileSystem tmpfs(64 * 1024);
    REQUIRE_MOUNTED(tmpfs);
    struct TFault {
        const char* name;
        QString folder;
        std::function<std::unique_ptr<FileSizeLimit>()> apply;
    };
    const TFault faults[] = {
        {"tmpfs of 64 KiB", tmpfs.Path(), [] { return nullptr; }},
        {"file limit of 32 KiB", Path("limited"), [] { return std::make_unique<FileSizeLimit>(32 * 1024); }},
    };
    for (const TFault& fault : faults) {
        for (const TWriterCase& writer : kWriters) {
            SCOPED_TRACE(std::string(fault.name) + ", " + writer.name);
            if (!CanRun(writer))
                continue;
            const QString folder = fault.folder + u'/' + QString::fromUtf8(writer.name).replace(u' ', u'_');
            QDir().mkpath(folder);
            const QString target = folder + "/target";
            WriteFile(target, "old content");
            writer.prepare(payload, Path("scratch"));
            QString failure;
            {
                const auto limit = fault.apply();
                failure = writer.write(target, payload, Path("scratch"));
            }
            EXPECT_TRUE(failure.contains(target)) << failure.toStdString();
            EXPECT_EQ(ReadFile(target), "old content");
            EXPECT_EQ(FolderEntries(folder), QStringList{"target"});
        }
    }
}

// The service unit, the autostart entry and the 1C registry store are small:
// a disk full to the last byte fails them, the old file stays whole and
// nothing is left beside it; with room they are written with their modes
// (any user reads a unit, only its owner the store).
TEST_F(DurableFileTest, PlatformFilesOnAFullDiskKeepTheOldFileAndGetTheirModes)
{
    SmallFileSystem tmpfs(64 * 1024);
    REQUIRE_MOUNTED(tmpfs);
    qputenv("QUORVANDEL_SYSTEMD_DIR", QFile::encodeName(tmpfs.Path("unit")));
    qputenv("QUORVANDEL_AUTOSTART_DIR", QFile::encodeName(tmpfs.Path("autostart")));
    qputenv("QUORVANDEL_SYSTEMCTL", QFile::encodeName(Path("no-systemctl")));
    const struct {
        const char* name;
        QString target;
        std::function<bool()> write;
        mode_t mode;
    } writers[] = {
        {"service unit", tmpfs.Path("unit/quorvandel.service"), [] { return InstallProgramService().text.contains("записана"); }, 0644},
        {"autostart entry", tmpfs.Path("autostart/Quorvandel.desktop"), [] { return WriteAutostartEntry("/usr/bin/quorvandel"); }, 0644},
        {"registry store", tmpfs.Path("registry/OneCRegistry.reg"),
         [&] {
             try {
                 TOneCRegistry(tmpfs.Path("registry/OneCRegistry.reg")).SetString("Software\\Base", "Path", "/srv/base");
                 return true;
             } catch (const TRegistryError&) {
                 return false;
             }
         },
         0600},
    };
    for (const auto& writer : writers) {
        QDir().mkpath(QFileInfo(writer.target).absolutePath());
        WriteFile(writer.target, "old content");
    }
    const QString filler = tmpfs.Path("filler");
    {
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        ::close(fd);
    }
    for (const auto& writer : writers) {
        SCOPED_TRACE(std::string("full disk, ") + writer.name);
        EXPECT_FALSE(writer.write());
        EXPECT_EQ(ReadFile(writer.target), "old content");
        EXPECT_EQ(FolderEntries(QFileInfo(writer.target).absolutePath()), QStringList{QFileInfo(writer.target).fileName()});
    }
    QFile::remove(filler);
    for (const auto& writer : writers) {
        SCOPED_TRACE(std::string("room, ") + writer.name);
        EXPECT_TRUE(writer.write());
        EXPECT_NE(ReadFile(writer.target), "old content");
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(writer.target).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, writer.mode);
    }
    qunsetenv("QUORVANDEL_SYSTEMD_DIR");
    qunsetenv("QUORVANDEL_AUTOSTART_DIR");
    qunsetenv("QUORVANDEL_SYSTEMCTL");
}

TEST_F(DurableFileTest, AReplacedFileKeepsItsPermissions)
{
    WriteFile(Path("private.ini"), "old");
    ASSERT_TRUE(QFile::setPermissions(Path("private.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(WriteDurably(Path("private.ini"), "new", QString()), "");
    EXPECT_EQ(ReadFile(Path("private.ini")), "new");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(Path("private.ini")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(DurableFileTest, AShortOrWrongSizedFileIsNeverPutInPlace)
{
    WriteFile(Path("target"), "old");
    TDurableFile file(Path("target"));
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("abc", 3));
    EXPECT_FALSE(file.Commit(5));
    EXPECT_TRUE(file.Error().contains("3")) << file.Error().toStdString();
    EXPECT_EQ(ReadFile(Path("target")), "old");
    EXPECT_EQ(FolderEntries(Path()), QStringList{"target"});
}

// The temporary name does not grow with the target's, so a 255-byte name
// (a 249-byte entry name plus its folder's part) can still be written; a
// name with a control character is never created.
TEST_F(DurableFileTest, TemporaryNamesStayShortAndControlCharactersAreRefused)
{
    const QString longName = QString(251, u'я').left(123) + ".zip"; // 250 bytes in UTF-8
    ASSERT_GE(QFile::encodeName(longName).size(), 249);
    TDurableFile file(Path(longName));
    ASSERT_TRUE(file.Open()) << file.Error().toStdString();
    EXPECT_LT(QFileInfo(file.TemporaryPath()).fileName().size(), 32);
    ASSERT_TRUE(file.Write("data"));
    ASSERT_TRUE(file.Commit()) << file.Error().toStdString();
    EXPECT_EQ(ReadFile(Path(longName)), "data");

    for (const QString name : {QString("a\r\n10:00:00[x] - b.zip"), QString("a\x1B[31mb.zip"), QString("a") + QChar(0x85) + "b"}) {
        TDurableFile bad(Path(name));
        EXPECT_FALSE(bad.Open());
        EXPECT_TRUE(bad.Error().contains("управляющие символы")) << bad.Error().toStdString();
    }
    EXPECT_EQ(FolderEntries(Path()), QStringList{longName});
}

namespace {

// The id of a process that has ended (and been reaped).
qint64 DeadProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

QString StagingName(qint64 pid, const char* random = "abc123")
{
    return TemporaryFileName(pid, random);
}

// The same name as another machine writing into a shared folder gives it.
QString ForeignStagingName(const char* random)
{
    const QString own = StagingName(1, random);
    const QString otherTag = own.mid(3, 4) == "0000" ? "0001" : "0000";
    return own.left(3) + otherTag + own.mid(7);
}

} // namespace

// Staging files are removed when their writer is gone: a dead process's,
// those of the earlier versions' form, another machine's after a day
// untouched; kept when this process or another live one owns them, when
// someone holds the file's lock, or when another machine wrote it lately.
// Other files are never touched.
TEST_F(DurableFileTest, OnlyStaleStagingFilesAreRemoved)
{
    QProcess live;
    live.start("sleep", {"30"});
    ASSERT_TRUE(live.waitForStarted());
    const qint64 dead = DeadProcessId();

    const struct {
        QString name;
        bool removed;
    } cases[] = {
        {StagingName(dead), true},
        {"sub/" + StagingName(dead, "x"), true},
        {".archive.zip.1k3x9z.part", true}, // the form of earlier versions
        {StagingName(::getpid()), false},
        {StagingName(live.processId()), false},
        {StagingName(dead, "locked"), false},
        {ForeignStagingName("fresh"), false},
        {ForeignStagingName("old"), true},
        {"archive.zip", false},
        {".keep.part", false},
        {"film.part", false},
        {"archive.zip.1k3x9z.part", false}, // not hidden: nobody's staging file
    };
    for (const auto& c : cases)
        WriteFile(Path(c.name), "x");
    const QDateTime twoDaysAgo = QDateTime::currentDateTime().addDays(-2);
    QFile old(Path(ForeignStagingName("old")));
    ASSERT_TRUE(old.open(QIODevice::ReadWrite) && old.setFileTime(twoDaysAgo, QFileDevice::FileModificationTime));
    old.close();
    const int locked = ::open(QFile::encodeName(Path(StagingName(dead, "locked"))).constData(), O_RDONLY);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);

    EXPECT_EQ(RemoveStaleTemporaryFiles(Path(), false), 3) << "not below without subfolders";
    EXPECT_EQ(RemoveStaleTemporaryFiles(Path(), true), 1);
    for (const auto& c : cases)
        EXPECT_EQ(QFile::exists(Path(c.name)), !c.removed) << c.name.toStdString();

    ::close(locked);
    live.kill();
    live.waitForFinished();
    EXPECT_EQ(RemoveStaleTemporaryFiles(Path(), true), 2) << "the lock and the process are gone";
}

// A file being written by this process survives a sweep of its folder.
TEST_F(DurableFileTest, AFileBeingWrittenSurvivesASweep)
{
    TDurableFile file(Path("target.zip"));
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("partial"));
    EXPECT_EQ(RemoveStaleTemporaryFiles(Path(), true), 0);
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFile(Path("target.zip")), "partial");
}
