#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "core/engine/history/History.h"
#include "core/program/TAppCore.h"
#include "core/session/AttachServer.h"

#include <QCoreApplication>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// A window that stops reading while the service writes its history is
// dropped once too much waits for it, with a line in the history, and the
// service's memory stays bounded; the service itself goes on.
TEST(AttachServerTest, AWindowThatFallsTooFarBehindIsDropped)
{
    QTemporaryDir home;
    TScopedProgramFolder folder(home.path());
    TAppCore core;
    core.History().SetConsoleEcho(false);
    TAttachServer server(core, home.path());
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    server.AddClient(ends[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ClientCount() == 1; }, 5000));

    QStringList dropLines;
    QObject::connect(&core.History(), &THistory::LineShown, [&](const QString& line, bool) {
        if (line.contains("отключено: оно не успевало принимать историю"))
            dropLines << line;
    });
    const QString text(4000, QChar(u'ж'));
    const qint64 needed = TAttachServer::kMaxUnsent / (text.size() * 2) + 1000;
    for (qint64 i = 0; i < needed && dropLines.isEmpty(); ++i)
        core.WriteProgramLine(text);
    ASSERT_EQ(dropLines.size(), 1);
    EXPECT_TRUE(dropLines.front().contains("Окно (пользователь ")) << dropLines.front().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.ClientCount() == 0; }, 5000));
    ::close(ends[1]);
}

} // namespace
