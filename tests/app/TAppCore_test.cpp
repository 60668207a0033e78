/*
 * Drives TAppCore in the test process, without windows, in a program folder of the test's own.
 * Messages posted from any thread wait until the main thread's event loop handles them, and then
 * come out as signals; the fixture records each arrival and each reported error. The last test
 * asks for jobs through TakeSessionCommand and compares the refusal texts, using a hand-made entry
 * in the run lists in place of a running job.
 */
#include "ScopedProgramFolder.h"
#include "TestSupport.h"
#include "core/engine/jobs/Messages.h"
#include "core/engine/jobs/RunLists.h"
#include "core/program/TAppCore.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/SettingsDatabase.h"
#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <optional>
#include <stdexcept>
#include <thread>

using namespace testsupport;

namespace {

class AppCoreTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The folder is set before the core is built, so that the core only ever sees the sandbox
        // home.
        programFolder_.emplace(Path("home"));
        core_ = std::make_unique<TAppCore>();
        core_->SetErrorReporter([this](const QString& text) { errors_ << text; });
        QObject::connect(core_.get(), &TAppCore::MessageArrived,
                         [this](int m, qint64 w, qint64 l) { arrived_.push_back({m, w, l}); });
    }

    void TearDown() override
    {
        // The core goes first, while its folder and the lists its callbacks write to still exist.
        // Left to the member destructors the order would be the reverse, as core_ is declared
        // first and so destroyed last.
        core_.reset();
        programFolder_.reset();
    }

    // Runs the event loop until count messages have arrived or five seconds have passed. The final
    // comparison is for equality, so a surplus handled in the same round fails as well.
    bool HandleUntil(size_t count)
    {
        QElapsedTimer timer;
        timer.start();
        while (arrived_.size() < count && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return arrived_.size() == count;
    }

    // Compared field by field, so comparing two vectors of these checks content and order
    // together.
    struct TArrived {
        int message;
        qint64 wParam;
        qint64 lParam;
        friend bool operator==(const TArrived&, const TArrived&) = default;
    };

    std::unique_ptr<TAppCore> core_;
    std::vector<TArrived> arrived_;
    QStringList errors_;
    std::optional<testsupport::TScopedProgramFolder> programFolder_;
};

TEST_F(AppCoreTest, MessagesFromOtherThreadsAreHandledOnTheMainThreadInOrder)
{
    int exchangeLists = 0, archiveLists = 0, closes = 0;
    QObject::connect(core_.get(), &TAppCore::ExchangeListChanged, [&] { ++exchangeLists; });
    QObject::connect(core_.get(), &TAppCore::ArchiveListChanged, [&] { ++archiveLists; });
    QObject::connect(core_.get(), &TAppCore::CloseRequested, [&] { ++closes; });
    Qt::HANDLE handledOn = nullptr;
    QObject::connect(core_.get(), &TAppCore::MessageArrived, [&] { handledOn = QThread::currentThreadId(); });

    std::vector<TArrived> sent;
    // Even numbers announce the archive list and odd ones the exchange list, 100 of each. The
    // number travels in wParam, so any swap, loss or repeat among them shows.
    for (int i = 0; i < 200; ++i)
        sent.push_back({i % 2 ? msg::ExchangeListChanged : msg::ArchiveListChanged, i, 0});
    sent.push_back({msg::Close, 0, 0});
    std::thread sender([&] {
        for (const TArrived& m : sent)
            core_->PostMessage(m.message, m.wParam, m.lParam);
    });
    // The main thread has not run its event loop yet, so all 201 messages must still be waiting
    // after the join.
    sender.join();
    EXPECT_TRUE(arrived_.empty()) << "posting never handles at once";
    ASSERT_TRUE(HandleUntil(sent.size()));
    EXPECT_EQ(arrived_, sent);
    EXPECT_EQ(handledOn, QThread::currentThreadId());
    EXPECT_EQ(exchangeLists, 100);
    EXPECT_EQ(archiveLists, 100);
    EXPECT_EQ(closes, 1);
}

TEST_F(AppCoreTest, AFailingHandlerIsReportedAndTheNextMessageStillHandled)
{
    QObject::connect(core_.get(), &TAppCore::ExchangeListChanged,
                     [] { throw std::runtime_error("Список обменов не обновлён"); });
    core_->PostMessage(msg::ExchangeListChanged, 0, 0);
    core_->PostMessage(msg::ArchiveListChanged, 0, 0);
    // Both arrivals are counted, the first one too: its failing handler does not keep
    // MessageArrived from being emitted.
    ASSERT_TRUE(HandleUntil(2));
    EXPECT_EQ(errors_, QStringList{"Список обменов не обновлён"});
}

// A window's command for a record that is not there, for a job that would be
// turned away as busy, or while the program ends is refused with its reason
// and starts nothing.
TEST_F(AppCoreTest, AWindowsCommandIsRefusedWithItsReason)
{
    ASSERT_TRUE(core_->Create());
    ExchangeSettings exchange = NewExchangeSettings();
    exchange.Name = "Склад";
    const int id = InsertExchange(core_->Database(), exchange);
    // With several jobs allowed, the first refusal below can only come from this exchange being
    // busy, not from the ban on parallel jobs.
    core_->Settings().SetBlockMultiTask(false);
    // Marks a send of the exchange as running without starting a thread.
    ASSERT_TRUE(core_->RunLists().TryRegister(TRunKind::Send, id, false));

    // Only one exchange was inserted, so id + 1 is free, and no archive jobs or group actions
    // exist at all.
    const struct {
        TSessionCommand command;
        QString refusal;
    } cases[] = {
        {{TSessionCommandKind::Send, id}, "Обмен «Склад» уже выполняется."},
        {{TSessionCommandKind::Receive, id + 1}, QStringLiteral("Обмена с кодом %1 нет в базе настроек.").arg(id + 1)},
        {{TSessionCommandKind::Archive, 5}, "Задания архивирования с кодом 5 нет в базе настроек."},
        {{TSessionCommandKind::GroupAction, 6}, "Группового действия с кодом 6 нет в базе настроек."},
    };
    for (const auto& c : cases) {
        const TCommandAnswer answer = core_->TakeSessionCommand(c.command);
        EXPECT_FALSE(answer.Taken) << c.refusal.toStdString();
        EXPECT_EQ(answer.Refusal, c.refusal);
    }
    // The same registered send now blocks a receive too, and the reason given is the general ban.
    core_->Settings().SetBlockMultiTask(true);
    EXPECT_EQ(core_->TakeSessionCommand({TSessionCommandKind::Receive, id}).Refusal,
              "Выполняется другое задание, а одновременный запуск нескольких заданий запрещён в настройках программы.");

    core_->BeginEnding();
    // The send is still registered and the ban still on, yet the expected reason is the ending: it
    // takes precedence over both.
    const TCommandAnswer ending = core_->TakeSessionCommand({TSessionCommandKind::AllExchanges, 0, 1});
    EXPECT_FALSE(ending.Taken);
    EXPECT_EQ(ending.Refusal, "Кворвандел завершает работу: команда не принята.");
    EXPECT_EQ(core_->JobThreads().Busy(), 0);
    // No job stands behind this entry, so the test has to remove it itself.
    core_->RunLists().Unregister(TRunKind::Send, id);
}

} // namespace
