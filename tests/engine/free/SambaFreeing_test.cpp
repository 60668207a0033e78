/*
 * Tests ForceUsersOff against a running Samba server, with client sessions that hold infobase
 * files open through two shares. The fixture creates the files, starts the server and puts its
 * program folder first in PATH, so that smbstatus is taken from there. The job object records the
 * messages, and the tests compare them with the sessions that remain. CloseNetworkFiles serves as
 * the probe for those, and since it ends what it finds, each folder can be asked only once.
 */
#include "RecordingJob.h"
#include "SambaTestServer.h"
#include "TestSupport.h"

#include "core/engine/infobase/FreeInfobase.h"
#include "platform/NetworkFiles.h"

#include <QDir>

using namespace testsupport;

namespace {

std::string S(const QString& text)
{
    return text.toStdString();
}

// 1C users work in file infobases over Samba shares. A real smbd serves the
// share "bases" with the infobases Shop and Shop2 and the share "other";
// smbclient sessions hold their files open.
class SambaFreeingTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        const QString why = TSambaTestServer::Missing();
        // On CI a missing Samba fails the test, so the suite cannot drop out unnoticed there;
        // elsewhere the test is skipped with the reason.
        if (!why.isEmpty()) {
            if (OnCi())
                FAIL() << S(why);
            GTEST_SKIP() << S(why);
        }
        // Shop2 tests the folder boundary, and the Shop in the other share tests that the full
        // path counts and not the name within the share.
        for (const char* file : {"bases/Shop/1Cv7.DD", "bases/Shop2/1Cv7.DD", "other/Shop/1Cv7.DD"})
            WriteFile(Path(file), "DD");
        QString error;
        ASSERT_TRUE(samba_.Start(Path("samba"), {{"bases", Path("bases")}, {"other", Path("other")}}, error)) << S(error);
        path_ = qgetenv("PATH");
        qputenv("PATH", samba_.BinFolder().toUtf8() + ':' + path_);
    }
    void TearDown() override { qputenv("PATH", path_); }

    TSambaTestServer samba_;
    TRecordingJob job_;
    QByteArray path_;
};

TEST_F(SambaFreeingTest, EndsTheSessionsOfTheInfobaseAndNamesThem)
{
    QString error;
    ASSERT_TRUE(samba_.HoldOpen("bases", "Shop/1Cv7.DD", error)) << S(error);
    ASSERT_TRUE(samba_.HoldOpen("bases", "Shop2/1Cv7.DD", error)) << S(error);
    ASSERT_TRUE(samba_.HoldOpen("other", "Shop/1Cv7.DD", error)) << S(error);

    EXPECT_TRUE(ForceUsersOff(job_, Path("bases/Shop"))) << S(job_.Texts().join('\n'));

    const QStringList lines = job_.Texts();
    const QStringList ended = lines.filter(QStringLiteral("процесс Samba"));
    // Three sessions are open but one message is expected, since only one of them holds a file in
    // bases/Shop.
    ASSERT_EQ(ended.size(), 1) << S(lines.join('\n'));
    EXPECT_TRUE(ended[0].startsWith(QStringLiteral("Завершен процесс Samba "))) << S(ended[0]);
    EXPECT_TRUE(ended[0].endsWith(QStringLiteral("открывший по сети файлы ИБ: ") + Path("bases/Shop/1Cv7.DD"))) << S(ended[0]);
    EXPECT_TRUE(job_.ErrorTexts().isEmpty()) << S(job_.ErrorTexts().join('\n'));
    // Asking for the parent folder covers Shop and Shop2 together. One server left, holding the
    // Shop2 file, means that the Shop session is gone and its neighbour was spared.
    const TNetworkFilesResult after = CloseNetworkFiles(Path("bases"));
    ASSERT_EQ(after.Servers.size(), 1) << "the session of Shop2 on the same share is kept";
    EXPECT_EQ(after.Servers[0].Files, QStringList{Path("bases/Shop2/1Cv7.DD")});
    EXPECT_TRUE(CloseNetworkFiles(Path("other")).Servers.size() == 1) << "the other share's session is kept";
}

// smbstatus that cannot read Samba's databases is said once, not skipped.
TEST_F(SambaFreeingTest, AnUnreadableSambaIsSaidOnce)
{
    // This wrapper passes its arguments on to the system's smbstatus but points it at a
    // configuration whose lock and state folders are empty, so it finds no databases to read.
    WriteFile(samba_.BinFolder() + "/smbstatus",
              "#!/bin/sh\nexec /usr/bin/smbstatus -s '" + Path("nowhere.conf").toUtf8() + "' \"$@\"\n");
    WriteFile(Path("nowhere.conf"), "[global]\n  lock directory = " + Path("empty").toUtf8() + "\n  state directory = "
                                        + Path("empty").toUtf8() + "\n");
    QDir().mkpath(Path("empty"));
    // The result is still true: failing to learn about network files is reported but does not fail
    // the whole step.
    EXPECT_TRUE(ForceUsersOff(job_, Path("bases/Shop")));
    const QStringList said = job_.Texts().filter(QStringLiteral("Samba"));
    ASSERT_EQ(said.size(), 1) << S(job_.Texts().join('\n'));
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Не удалось узнать у Samba, какие файлы ИБ открыты по сети: ")))
        << S(said[0]);
    EXPECT_TRUE(said[0].contains("not initialised")) << S(said[0]);
}

} // namespace
