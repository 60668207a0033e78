/*
 * Covers how smbstatus JSON becomes a list of open files, and how the smbd processes serving one
 * folder are ended. No real Samba takes part: the fixture narrows PATH to a sandbox folder, where
 * a scripted smbstatus prints a prepared report and sleeping processes run under the name smbd.
 * The processes must start before the report is written, because it carries their pids.
 * CloseNetworkFiles is then judged by its result and by which processes still live.
 */
#include "TestSupport.h"
#include "platform/NetworkFiles.h"

#include <QDir>
#include <QFile>

using namespace testsupport;

namespace {

// The three-argument arg() fills %1 to %3 in one pass, then the next arg() fills both %4 places:
// pid 77 gives the key "77/1" and the pid "77". Paths are not escaped for JSON, so they must hold
// no quotes or backslashes.
QByteArray Report(const QList<std::pair<QString, qint64>>& opens)
{
    QByteArray files;
    for (const auto& [path, pid] : opens) {
        const QFileInfo info(path);
        files += (files.isEmpty() ? "" : ",") + QStringLiteral(R"("%1": {"service_path": "%2", "filename": "%3",
            "opens": {"%4/1": {"server_id": {"pid": "%4", "task_id": "0"}, "uid": 1000}}})")
                                                    .arg(path, info.path(), info.fileName())
                                                    .arg(pid)
                                                    .toUtf8();
    }
    return R"({"version": "4.17.12", "open_files": {)" + files + "}}";
}

TEST(ParseSambaOpenFiles, ReadsPathsAndServingProcesses)
{
    // The pid comes once as a string and once as a number, and the last entry has no service_path
    // or filename.
    const QByteArray json = R"({"open_files": {
        "/srv/base/Shop/1Cv7.DD": {"service_path": "/srv/base", "filename": "Shop/1Cv7.DD",
            "opens": {"10/1": {"server_id": {"pid": "10"}}, "11/2": {"server_id": {"pid": 11}}}},
        "/srv/x": {"opens": {"12/1": {"server_id": {"pid": "12"}}}}}})";
    const QList<TNetworkOpenFile> files = ParseSambaOpenFiles(json);
    // Each open counts by itself: two of 1Cv7.DD and one of /srv/x make 3.
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].Path.toStdString(), "/srv/base/Shop/1Cv7.DD");
    EXPECT_EQ(files[0].ServerPid, 10);
    EXPECT_EQ(files[1].ServerPid, 11);
    EXPECT_EQ(files[2].Path.toStdString(), "/srv/x");
    for (const QByteArray& bad : {QByteArray(), QByteArray("No locked files\n"), QByteArray("{\"open_files\": [1]}"),
                                 QByteArray("{\"open_files\": {\"a\": {\"opens\": {\"x\": {\"server_id\": 5}}}}}")})
        EXPECT_TRUE(ParseSambaOpenFiles(bad).isEmpty()) << bad.toStdString();
}

class NetworkFilesTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        path_ = qgetenv("PATH");
        ASSERT_TRUE(QDir().mkpath(Path("bin")));
        // PATH holds bin alone, so an smbstatus installed on the machine is not found through it.
        qputenv("PATH", Path("bin").toUtf8());
        WriteFile(Path("Base/Shop/1Cv7.DD"), "");
        // Shop2 begins with the text "Shop", so comparing paths without the closing slash would
        // wrongly match it.
        WriteFile(Path("Base/Shop2/1Cv7.DD"), "");
    }
    void TearDown() override { qputenv("PATH", path_); }

    // A sleeping process that is, by its name, a Samba server process.
    void StartSmbd(ChildProcess& process)
    {
        // Linux names a process after the file it was started through, so sleep run by this link
        // is called smbd. A second call in the same test reuses the link.
        const QString smbd = Path("bin/smbd");
        if (!QFileInfo::exists(smbd)) {
            ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/sleep"), smbd));
        }
        ASSERT_TRUE(process.Start(smbd, {"300"}));
    }
    void FakeSmbstatus(const QByteArray& report)
    {
        WriteFile(Path("report.json"), report);
        // Any arguments but "-L --json" exit with 2, so the report also proves how smbstatus was
        // called. cat needs its full path because PATH has only bin.
        WriteFile(Path("bin/smbstatus"), "#!/bin/sh\n[ \"$1 $2\" = \"-L --json\" ] || exit 2\nexec /bin/cat '" +
                                             Path("report.json").toUtf8() + "'\n");
        QFile::setPermissions(Path("bin/smbstatus"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QByteArray path_;
};

TEST_F(NetworkFilesTest, WithoutSambaNothingHappens)
{
    const TNetworkFilesResult result = CloseNetworkFiles(Path("Base/Shop"));
    EXPECT_TRUE(result.Servers.isEmpty());
    EXPECT_TRUE(result.Problem.isEmpty()) << "no Samba installed is no problem to report";
}

TEST_F(NetworkFilesTest, EndsTheSambaProcessesServingFilesOfTheFolder)
{
    REQUIRE_TOOL("/usr/bin/sleep");
    ChildProcess inside, sibling, notSamba;
    StartSmbd(inside);
    StartSmbd(sibling);
    ASSERT_TRUE(notSamba.Start("/usr/bin/sleep", {"300"}));
    FakeSmbstatus(Report({{Path("Base/Shop/1Cv7.DD"), inside.Process().processId()},
                          {Path("Base/Shop2/1Cv7.DD"), sibling.Process().processId()},
                          // A report naming some other process is not obeyed.
                          {Path("Base/Shop/1Cv7.LCK"), notSamba.Process().processId()}}));

    const TNetworkFilesResult result = CloseNetworkFiles(Path("Base/Shop"));

    ASSERT_EQ(result.Servers.size(), 1);
    EXPECT_EQ(result.Servers[0].Pid, pid_t(inside.Process().processId()));
    EXPECT_TRUE(result.Servers[0].Ended);
    EXPECT_TRUE(result.Problem.isEmpty()) << result.Problem.toStdString();
    EXPECT_TRUE(inside.WaitForEnd(5000));
    // False means the process was still alive after 300 ms.
    EXPECT_FALSE(sibling.WaitForEnd(300));
    EXPECT_FALSE(notSamba.WaitForEnd(300));
}

// Nothing is ended then, but the reason is given instead of silence.
TEST_F(NetworkFilesTest, AnSmbstatusThatCannotReportSaysWhy)
{
    WriteFile(Path("bin/smbstatus"), "#!/bin/sh\necho 'permission denied' >&2\nexit 1\n");
    QFile::setPermissions(Path("bin/smbstatus"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const TNetworkFilesResult result = CloseNetworkFiles(Path("Base/Shop"));
    EXPECT_TRUE(result.Servers.isEmpty());
    EXPECT_EQ(result.Problem.toStdString(), "permission denied");
}

} // namespace
