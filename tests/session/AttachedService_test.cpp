#include "AttachedServiceFixture.h"
#include "app/LocalChannel.h"
#include "core/session/AttachProtocol.h"
#include "core/session/AttachedSession.h"
#include "core/storage/ExchangeSave.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

// The window hears what the service runs and writes, hands it a send that
// the service runs (its own process starts the "1C"), and hears why a second
// one is refused; a window attaching later shows the day's earlier lines.
TEST_F(AttachedServiceTest, TheServiceRunsTheWindowsCommandsAndShowsItsStateAndHistory)
{
    StartService();
    TAttachedSession session(Channel());
    TSessionRecorder heard(session);
    ASSERT_EQ(session.Attach(), QString());
    EXPECT_EQ(session.Link(), TSessionLink::Attached);
    EXPECT_TRUE(session.IsService());
    EXPECT_EQ(QFileInfo(session.ProgramFolder()).canonicalFilePath(), QFileInfo(home_).canonicalFilePath());
    EXPECT_EQ(session.Settings().OldFile(), 30);
    EXPECT_FALSE(session.RunStates().AnyRunning());

    const TCommandAnswer taken = RunAndWait(session, {TSessionCommandKind::Send, exchangeId_});
    EXPECT_TRUE(taken.Taken) << taken.Refusal.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.RunStates().Holds(TRunKind::Send, exchangeId_); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.Heard("[Склад] - Вход в процесс выгрузки"); }, 10000))
        << heard.lines.Dump();
    EXPECT_TRUE(service_->Says("[Склад] - Вход в процесс выгрузки")) << service_->Output().toStdString();

    const TCommandAnswer busy = RunAndWait(session, {TSessionCommandKind::Send, exchangeId_});
    EXPECT_FALSE(busy.Taken);
    EXPECT_TRUE(busy.Refusal.contains("Выполняется другое задание")) << busy.Refusal.toStdString();
    const TCommandAnswer missing = RunAndWait(session, {TSessionCommandKind::Receive, 999});
    EXPECT_FALSE(missing.Taken);
    EXPECT_EQ(missing.Refusal, "Обмена с кодом 999 нет в базе настроек.");

    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.Heard("[Склад] - Выход из процесса выгрузки"); }, 20000))
        << heard.lines.Dump();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.RunStates().AnyRunning(); }, 10000));
    const QList<QByteArray> parents = ReadFile(Path("1c-parents")).trimmed().split('\n');
    ASSERT_EQ(parents.size(), 1);
    EXPECT_NE(parents.front().toLongLong(), qint64(::getpid())) << "the window started no Configurator";

    TAttachedSession later(Channel());
    TSessionRecorder heardLater(later);
    ASSERT_EQ(later.Attach(), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return heardLater.Heard("[Склад] - Выход из процесса выгрузки"); }, 10000));
    EXPECT_TRUE(heardLater.Heard("[Склад] - Вход в процесс выгрузки"));
    EXPECT_EQ(heardLater.lines.Texts().filter("Вход в процесс выгрузки").size(), 1);

    StopService();
}

// A command handed over leaves the window at once: a window that ends right
// after the click, before its event loop runs again, still has it carried out.
TEST_F(AttachedServiceTest, ACommandHandedOverLeavesAWindowThatEndsAtOnce)
{
    StartService();
    {
        TAttachedSession window(Channel());
        ASSERT_EQ(window.Attach(), QString());
        window.Run({TSessionCommandKind::Send, exchangeId_}, [](const TCommandAnswer&) {});
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return service_->Says("[Склад] - Вход в процесс выгрузки"); }, 10000))
        << service_->Output().toStdString();
    StopService();
}

// A record saved through the window's database is what the service runs
// next; every window hears that it changed. Settings changed in the window
// are written by the service, which tells every window the new values.
TEST_F(AttachedServiceTest, RecordsAndSettingsChangedInTheWindowAreTheServicesFromTheNextRunOn)
{
    StartService();
    TAttachedSession window(Channel()), other(Channel());
    TSessionRecorder heardByOther(other);
    ASSERT_EQ(window.Attach(), QString());
    ASSERT_EQ(other.Attach(), QString());

    ASSERT_TRUE(window.DatabaseReachable());
    std::optional<TExchangeRecord> exchange = window.Records().LoadExchange(exchangeId_);
    ASSERT_TRUE(exchange);
    exchange->Settings.Name = "Склад Опт";
    window.Records().SaveExchange(exchangeId_, exchange->Settings, {});
    window.RecordsSaved(TRecordKind::Exchanges);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heardByOther.records.contains(TRecordKind::Exchanges); }, 10000));

    EXPECT_TRUE(RunAndWait(window, {TSessionCommandKind::Send, exchangeId_}).Taken);
    EXPECT_TRUE(service_->Says("[Склад Опт] - Вход в процесс выгрузки")) << service_->Output().toStdString();

    std::optional<QString> error;
    window.ChangeSettings([](TProgramSettings& s) { s.SetOldFile(77); }, [&](const QString& e) { error = e; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return error.has_value(); }, 10000));
    EXPECT_EQ(*error, QString());
    EXPECT_TRUE(ReadFile(home_ + "/Quorvandel.ini").contains("OldFile=77"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.Settings().OldFile() == 77; }, 10000));
    EXPECT_EQ(window.Settings().OldFile(), 77);

    StopService();
}

// The service's end is the window's "service unavailable", also while the
// ending waits for a running job (the window tries again meanwhile and hears
// only that the service ends); once the service runs again the window
// attaches by itself and hears the new run's lines.
TEST_F(AttachedServiceTest, TheWindowAttachesAgainWhenTheServiceIsBack)
{
    WriteScript(oneC_, "sleep 5");
    StartService();
    TAttachedSession session(Channel());
    TSessionRecorder heard(session);
    ASSERT_EQ(session.Attach(), QString());
    ASSERT_TRUE(RunAndWait(session, {TSessionCommandKind::Send, exchangeId_}).Taken);
    ASSERT_TRUE(service_->Says("[Склад] - Вход в процесс выгрузки"));

    service_->Signal(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.Link() == TSessionLink::Lost; }, 10000));
    TAttachedSession late(Channel());
    EXPECT_TRUE(late.Attach().startsWith("Служба завершает работу")) << "while the job ends";
    EXPECT_EQ(service_->Ends(), 0) << service_->Output().toStdString();
    // Its tries while the service ended changed nothing.
    QTest::qWait(1500);
    EXPECT_EQ(heard.links, (QList<TSessionLink>{TSessionLink::Attached, TSessionLink::Lost}));
    EXPECT_TRUE(heard.Heard("Служба недоступна")) << heard.lines.Dump();
    const TCommandAnswer refused = RunAndWait(session, {TSessionCommandKind::Send, exchangeId_});
    EXPECT_FALSE(refused.Taken);
    EXPECT_EQ(refused.Refusal, TAttachedSession::UnavailableText());

    StartService();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.Link() == TSessionLink::Attached; }, 15000));
    EXPECT_EQ(heard.links, (QList<TSessionLink>{TSessionLink::Attached, TSessionLink::Lost, TSessionLink::Attached}));
    EXPECT_TRUE(RunAndWait(session, {TSessionCommandKind::Send, exchangeId_}).Taken);
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.Heard("[Склад] - Вход в процесс выгрузки"); }, 10000));

    StopService();
}

// A program that takes the window's connection on the service's socket but
// never answers (stuck, or not ours) does not hold the window for ever: it
// gives up on that connection and attaches to the service once it is back.
TEST_F(AttachedServiceTest, AWindowThatMeetsASilentInstanceTriesAgain)
{
    StartService();
    TAttachedSession session(Channel());
    TSessionRecorder heard(session);
    ASSERT_EQ(session.Attach(), QString());
    StopService();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.Link() == TSessionLink::Lost; }, 10000));

    QLocalServer silent;
    QLocalServer::removeServer(Channel());
    ASSERT_TRUE(silent.listen(Channel())) << silent.errorString().toStdString();
    std::unique_ptr<QLocalSocket> taken;
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 5000));
    taken.reset(silent.nextPendingConnection());
    taken->setParent(nullptr);
    // The taken connection stays open while the service starts again.
    silent.close();

    StartService();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.Link() == TSessionLink::Attached; },
                                TAttachedSession::kHelloWaitMs + 10000));
    EXPECT_EQ(heard.links, (QList<TSessionLink>{TSessionLink::Attached, TSessionLink::Lost, TSessionLink::Attached}));
    StopService();
}

namespace {

// The attach request of a peer that runs as `uid` with `gid` as its only
// group, made in a child process; gives what the service answered.
QByteArray AttachAs(const QString& channel, uid_t uid, gid_t gid)
{
    const QByteArray path = QFile::encodeName(channel);
    const QByteArray frame = AttachRequestFrame();
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on: the test has threads.
        ::close(pipeEnds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size())
            ::_exit(4);
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            if (::write(pipeEnds[1], buffer, size_t(got)) != got)
                ::_exit(5);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    QByteArray answer;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, got);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended with " + QByteArray::number(WEXITSTATUS(status));
    return answer;
}

} // namespace

// The service shares with the attach group only what an attached window
// needs, and a peer whose user is not in the group is told which group to
// join. The test runs as root: the peer is the user nobody, given the
// group's id as its process group (so the socket lets it in) but not a
// member of the group in the user database, which is what the service asks.
TEST_F(AttachedServiceTest, APeerOutsideTheAttachGroupIsToldWhichGroupToJoin)
{
    if (::geteuid() != 0) {
        if (OnCi())
            FAIL() << "needs root to run a peer as another user";
        GTEST_SKIP() << "needs root to run a peer as another user";
    }
    struct group* adm = ::getgrnam("adm");
    ASSERT_NE(adm, nullptr) << "Debian has the group adm";
    const gid_t group = adm->gr_gid;
    StartService({"QUORVANDEL_ATTACH_GROUP=adm"});

    struct stat info {};
    const auto modeOf = [&](const QString& path) {
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return std::pair<unsigned, bool>(info.st_mode & 07777, info.st_gid == group);
    };
    EXPECT_EQ(modeOf(Channel()), std::make_pair(0660u, true));
    EXPECT_EQ(modeOf(home_), std::make_pair(0710u, true));
    EXPECT_EQ(modeOf(home_ + "/bases.db"), std::make_pair(0660u, true));
    EXPECT_EQ(modeOf(home_ + "/bases.db-wal"), std::make_pair(0660u, true));
    EXPECT_EQ(modeOf(home_ + "/Quorvandel.lock"), std::make_pair(0640u, true));

    // The sandbox's folders are the root user's; nobody must reach the socket.
    for (const QString& folder : {Path(), Path("run")})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    const QByteArray answer = AttachAs(Channel(), 65534, group);
    attach::TMessageReader reader(attach::kMaxServerMessage);
    reader.Append(answer);
    const std::optional<QCborMap> refusal = reader.Next();
    ASSERT_TRUE(refusal) << answer.toStdString();
    EXPECT_EQ(attach::TypeOf(*refusal), QLatin1String(attach::kRefused));
    const QString text = refusal->value(QStringLiteral("text")).toString();
    EXPECT_TRUE(text.startsWith("Нет доступа к службе Кворвандел: войдите в группу «adm»")) << text.toStdString();
    EXPECT_FALSE(reader.Next()) << "nothing but the refusal";

    // The window of such a user says it and ends, refused.
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QUORVANDEL_ATTACH_GROUP", "adm");
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::MergedChannels);
    window.start("setpriv", {"--reuid=65534", "--regid=" + QString::number(group), "--clear-groups",
                             BuiltProgram("quorvandel"), "--attach", Channel()});
    ASSERT_TRUE(window.waitForFinished(30000));
    const QString said = QString::fromUtf8(window.readAll());
    EXPECT_EQ(window.exitCode(), 3) << said.toStdString();
    EXPECT_TRUE(said.contains("Нет доступа к службе Кворвандел: войдите в группу «adm»")) << said.toStdString();

    StopService();
}

// Bytes that are not the protocol drop the connection that sent them and
// nothing else: the service runs on and serves the next window.
TEST_F(AttachedServiceTest, GarbageFromAWindowDropsOnlyItsConnection)
{
    StartService();
    QCborMap unknown{{QStringLiteral("t"), QStringLiteral("format")}};
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"a length over the limit", QByteArray::fromHex("7fffffff") + QByteArray(64, 'x')},
        {"a zero length", QByteArray::fromHex("00000000")},
        {"no CBOR map", QByteArray::fromHex("00000003") + "abc"},
        {"an unknown message", attach::Frame(unknown)},
        {"a record kind out of range", attach::Frame(attach::EncodeRecordKind(attach::kSaved, TRecordKind(77)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QLocalSocket socket;
        socket.connectToServer(Channel());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(AttachRequestFrame());
        ASSERT_TRUE(socket.waitForReadyRead(5000));
        socket.write(c.bytes);
        socket.flush();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState;
        }, 10000));
    }
    TAttachedSession session(Channel());
    EXPECT_EQ(session.Attach(), QString());
    EXPECT_TRUE(service_->Runs());
    StopService();
}

// A user who may not work the service's folder hears why in one line, never
// "не найден" and never a second instance beside the service: without the
// group it lacks the right to the folder; with the group, but the service
// stopped, it is told to start the service.
TEST_F(AttachedServiceTest, AStartOnTheServicesFolderByAnotherUserSaysWhatIsMissing)
{
    if (::geteuid() != 0) {
        if (OnCi())
            FAIL() << "needs root to start the program as another user";
        GTEST_SKIP() << "needs root to start the program as another user";
    }
    REQUIRE_TOOL("setpriv");
    struct group* adm = ::getgrnam("adm");
    ASSERT_NE(adm, nullptr);
    const QString admId = QString::number(adm->gr_gid);
    StartService({"QUORVANDEL_ATTACH_GROUP=adm"});
    StopService();
    ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), 0711), 0);

    const struct {
        const char* who;
        QString group;
        QString says;
    } cases[] = {
        {"outside the group", "65534", "Нет доступа к папке программы " + home_ + ". Нет доступа к службе Кворвандел: "
                                                                                 "войдите в группу «adm»"},
        {"in the group, the service stopped", admId, "и Кворвандел для неё сейчас не запущен: запустите службу"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        QProcess start;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& pair : Environment({"QUORVANDEL_ATTACH_GROUP=adm"}))
            environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
        start.setProcessEnvironment(environment);
        start.setProcessChannelMode(QProcess::MergedChannels);
        start.start("setpriv", {"--reuid=65534", "--regid=" + c.group, "--clear-groups", BuiltProgram("quorvandel")});
        ASSERT_TRUE(start.waitForFinished(30000));
        const QString output = QString::fromUtf8(start.readAll());
        EXPECT_EQ(start.exitCode(), 3) << output.toStdString();
        EXPECT_TRUE(output.contains(c.says)) << output.toStdString();
        EXPECT_FALSE(output.contains("не найден")) << output.toStdString();
    }
}
