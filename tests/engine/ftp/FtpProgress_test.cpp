#include "FtpServers.h"
#include "FtpTestSupport.h"
#include "TestSupport.h"

#include "core/engine/ftp/FtpClient.h"

#include <QDir>

using namespace testsupport;

// Downloads and uploads tell their progress piece by piece, in order, with
// the whole size where it is known, and end with a call of done equal to total.
class FtpProgressTest : public SandboxTest {};

TEST_F(FtpProgressTest, TransfersTellHowFarTheyAre)
{
    REQUIRE_PYFTPDLIB();
    QDir().mkpath(Path("server/in"));
    const QByteArray payload = BinaryPayload(3 * 1024 * 1024 + 17);
    WriteFile(Path("local.zip"), payload);
    TPyFtpServer server;
    ASSERT_EQ(server.Start(Path("server")), QString());

    QList<std::pair<qint64, qint64>> calls;
    TFtpSettings settings = LoopbackSettings(server.Port(), true);
    settings.progress = [&calls](qint64 done, qint64 total) { calls.append({done, total}); };
    TFtpClient client(settings);
    client.Connect();
    const auto check = [&](qint64 total) {
        ASSERT_GE(calls.size(), 3);
        for (int i = 1; i < calls.size(); ++i)
            EXPECT_GE(calls[i].first, calls[i - 1].first);
        EXPECT_EQ(calls.last(), std::make_pair(qint64(payload.size()), qint64(payload.size())));
        EXPECT_EQ(calls.first().second, total);
    };

    client.Upload(Path("local.zip"), "/in/base.zip");
    check(payload.size());
    calls.clear();
    client.Download("/in/base.zip", Path("back.zip"), payload.size());
    check(payload.size());
    calls.clear();
    // Without a known size the pieces say -1 until the end.
    client.Download("/in/base.zip", Path("back2.zip"));
    check(-1);
    client.Disconnect();
}
