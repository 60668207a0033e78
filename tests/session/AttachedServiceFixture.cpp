#include "AttachedServiceFixture.h"

#include <QDir>
#include <QTest>

#include <csignal>

using namespace testsupport;

// Signals sent before this are not kept, so make the recorder before Attach() to have the first
// link counted.
TSessionRecorder::TSessionRecorder(TProgramSession& session)
{
    QObject::connect(&session, &TProgramSession::LineShown, &session,
                     [this](const QString& line, bool isError) { lines.Add({line, isError}); });
    QObject::connect(&session, &TProgramSession::LinkChanged, &session, [this](TSessionLink link) { links << link; });
    QObject::connect(&session, &TProgramSession::RecordsChanged, &session,
                     [this](TRecordKind kind) { records << kind; });
}

bool TSessionRecorder::Heard(const QString& text) const
{
    const QStringList texts = lines.Texts();
    return std::any_of(texts.begin(), texts.end(), [&](const QString& line) { return line.contains(text); });
}

void AttachedServiceTest::SetUp()
{
    SandboxTest::SetUp();
    REQUIRE_TOOL("sh");
    MakeRuntimeFolder(Path("run"));
    home_ = Path("home");
    oneC_ = Path("1cv7");
    // Appends, so the file has one line for each start: a single send leaves one parent's id.
    WriteScript(oneC_, QStringLiteral("echo $PPID >> %1\nsleep 2").arg(Path("1c-parents")));
    WriteProgramIni(home_, {"PathTo1C=" + oneC_, "BlockMultiTask=1", "ShowInTray=0", "SoundAlert=0", "OldFile=30"});
    exchangeId_ = AddExchange("Склад");
}

int AttachedServiceTest::AddExchange(const QString& name)
{
    QDir().mkpath(Path("ib"));
    return AddExchangeToHome(home_, LocalSendExchange(name, Path("ib"), Path("share")));
}

QStringList AttachedServiceTest::Environment(const QStringList& more) const
{
    return HeadlessEnvironment(home_, Path("run"), "test") + more;
}

void AttachedServiceTest::StartService(const QStringList& environment)
{
    service_ = std::make_unique<TRunningProgram>();
    ASSERT_TRUE(service_->Start({"--service"}, Environment(environment), Path())) << service_->Error().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return ChannelAnswers(Channel()); })) << service_->Output().toStdString();
    // Served once the service's start-up is over.
    TAttachedSession probe(Channel());
    // The probe leaves on return, so the service has already noted one window; a test's own first
    // window is the second.
    ASSERT_EQ(probe.Attach(10000), QString()) << service_->Output().toStdString();
}

void AttachedServiceTest::StopService()
{
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Ends(), 0) << service_->Output().toStdString();
}

QString AttachedServiceTest::Channel() const
{
    // Not the "test" of Environment(), on which a desktop instance answers.
    return CommandChannelPath(Path("run"), "service");
}

TCommandAnswer AttachedServiceTest::RunAndWait(TProgramSession& session, const TSessionCommand& command)
{
    std::optional<TCommandAnswer> answer;
    session.Run(command, [&](const TCommandAnswer& a) { answer = a; });
    // Waiting runs the event loop, which lets the answer arrive; after 10 seconds without one the
    // caller gets a refusal.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    return answer.value_or(TCommandAnswer{false, "no answer"});
}
