/*
 * Runs scripted jobs and the clean-up on a real application core in a folder of the test's own.
 * The first test follows one job line to standard output, the category and exchange files and the
 * list refresh; the second checks which old files go. The fixture sets the program folder before
 * it creates the core and undoes this in the opposite order. Both tests fix the clock, since time
 * stamps, file names and ages are compared with literal values.
 */
#include "RecordingJobHost.h"
#include "ScopedProgramFolder.h"
#include "ScriptedJob.h"

#include "TestSupport.h"
#include "VirtualClock.h"
#include "core/engine/history/History.h"
#include "core/engine/jobs/RunLists.h"
#include "core/program/TAppCore.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <optional>

using namespace testsupport;

namespace {

// The application core, in a program folder of the test's own, as the host of real jobs.
class AppCoreHostTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // Must come before the core is created, so that its database and Logs land in the sandbox.
        programFolder_.emplace(Path());
        core_ = std::make_unique<TAppCore>();
        core_->Create();
        core_->Settings().SetSaveLog(true);
        core_->Settings().SetShowInTray(true);
    }

    void TearDown() override
    {
        // Members are destroyed in reverse order of declaration, which would give the program
        // folder back while the core still lives. The explicit resets turn that round.
        core_.reset();
        programFolder_.reset();
    }

    std::unique_ptr<TAppCore> core_;
    std::optional<testsupport::TScopedProgramFolder> programFolder_;
};

} // namespace

TEST_F(AppCoreHostTest, JobLinesReachStandardOutputTheFilesAndTheList)
{
    TScopedVirtualClock clock(QDateTime(QDate(2026, 5, 4), QTime(9, 30)));
    ExchangeSettings exchange = NewExchangeSettings();
    exchange.Name = "Склад";
    const int id = InsertExchange(core_->Database(), exchange);
    // The spy has to exist before the job starts, or it would miss the signal.
    QSignalSpy refreshed(core_.get(), &TAppCore::ExchangeListChanged);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(RunToEnd({new TScriptedJob(*core_, TJobDirection::Receive, id, -1, false,
                                           [](TScriptedJob& job, const ExchangeSettings&) {
                                               job.WriteLog("Ошибка! Нет связи", true, "Mail");
                                               return true;
                                           })}));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("09:30:00[Склад] - Вход в процесс загрузки\n!!!09:30:00[Склад] - Ошибка! Нет связи\n"
                       "09:30:00[Склад] - Выход из процесса загрузки\n"),
              std::string::npos)
        << out;
    // No tray here: the balloon goes to standard error.
    EXPECT_NE(err.find("Кворвандел: 04.05.2026 09:30:00 Загрузка ИБ \"Склад\" выполнена!"), std::string::npos)
        << err;
    EXPECT_TRUE(QFile::exists(Path("Logs/Mail2026-05-04.txt")));
    // The exchange's file name starts with its id in brackets, taken from the insert because the
    // database assigns it.
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("Logs/[%1] Склад_2026-05-04.txt").arg(id))));
    EXPECT_TRUE(core_->RunLists().RecRunList.isEmpty());
    // wait() looks for a further signal and would time out if the refresh had already come, so the
    // count is asked first.
    EXPECT_TRUE(refreshed.count() == 1 || refreshed.wait(5000));
}

TEST_F(AppCoreHostTest, ClearingRemovesOldWorkAndHistoryFiles)
{
    TScopedVirtualClock clock(QDateTime(QDate(2026, 5, 4), QTime(9, 30)));
    core_->Settings().SetOldFile(2);
    const QDateTime now = Clock().Now();
    struct Case {
        QString file;
        qint64 minutesOld;
        bool stays;
    };
    // Work files have a limit of an hour. History files follow the setting of 2: three days old
    // goes, one day old stays.
    const Case cases[] = {
        {"TempFiles/old.prm", 61, false},
        {"TempFiles/new.prm", 59, true},
        {"Logs/2026-05-01.txt", 3 * 24 * 60, false},
        {"Logs/2026-05-03.txt", 24 * 60, true},
    };
    for (const Case& c : cases) {
        WriteFile(Path(c.file), "x");
        QFile file(Path(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addSecs(-60 * c.minutesOld), QFileDevice::FileModificationTime));
    }
    core_->ClearOldFiles();
    for (const Case& c : cases)
        EXPECT_EQ(QFile::exists(Path(c.file)), c.stays) << c.file.toStdString();
}
