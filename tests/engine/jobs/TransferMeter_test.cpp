#include "RecordingJob.h"

#include "core/engine/transport/TransferMeter.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace testsupport;

TEST(TransferMeterTest, TextsGiveSizesAndSpeed)
{
    EXPECT_EQ(TransferStateText(12'900'000, 104'857'600, 5'347'737), QStringLiteral("12,3 МБ из 100,0 МБ, 5,1 МБ/с"));
    EXPECT_EQ(TransferStateText(512 * 1024, -1, 1024), QStringLiteral("512,0 КБ, 1,0 КБ/с"));
    EXPECT_EQ(TransferStateText(3LL << 30, 4LL << 30, 1 << 20), QStringLiteral("3,0 ГБ из 4,0 ГБ, 1,0 МБ/с"));
    EXPECT_EQ(TransferEndLine(104'857'600, 20'000), QStringLiteral("Передано 100,0 МБ за 20,0 сек. (5,0 МБ/с)"));
}

// A quick transfer shows and writes nothing; a long one shows its progress
// at most every ShownEveryMs after its first second, and at its end clears
// the state and writes one line with its size and time.
TEST(TransferMeterTest, OnlyLongTransfersShowThemselvesAFewTimesASecond)
{
    TRecordingJob job;
    TTransferProgress progress = JobTransferProgress(job);
    for (qint64 done = 0; done <= 1000; done += 100)
        progress(done, 1000);
    EXPECT_TRUE(job.TransferStates().isEmpty());
    EXPECT_TRUE(job.IsEmpty());

    progress(0, 4000);
    QThread::msleep(ShownAfterMs + 50);
    for (int i = 1; i <= 50; ++i)
        progress(i, 4000);
    ASSERT_EQ(job.TransferStates().size(), 1);
    EXPECT_TRUE(job.TransferStates()[0].startsWith(QStringLiteral("0,0 КБ из 3,9 КБ, ")))
        << job.TransferStates()[0].toStdString();
    QThread::msleep(ShownEveryMs + 20);
    progress(2048, 4000);
    EXPECT_EQ(job.TransferStates().size(), 2);
    progress(4000, 4000);
    ASSERT_EQ(job.TransferStates().size(), 3);
    EXPECT_EQ(job.TransferStates().last(), QString());
    ASSERT_EQ(job.Lines().size(), 1);
    EXPECT_FALSE(job.Lines()[0].IsError);
    EXPECT_TRUE(job.Texts()[0].startsWith(QStringLiteral("Передано 3,9 КБ за "))) << job.Dump();
}
