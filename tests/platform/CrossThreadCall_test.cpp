/*
 * These tests check how calls are handed from one thread to another through a QObject whose thread
 * is to run them. Post only queues the call, so the main thread must process events, here through
 * ProcessUntil, before anything posted to its objects runs. Wait returns once the call is done, or
 * without running it when the target's thread has ended.
 */
#include "platform/CrossThreadCall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Runs the main thread's posted events until done says so; false after 10 s.
template <class Done>
bool ProcessUntil(Done done)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time, so one that already holds succeeds without
    // processing an event.
    while (!done()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

TEST(CrossThreadCall, PostsOfSeveralThreadsRunOnTheTargetsThreadEachInItsOrder)
{
    QObject target;
    constexpr int senders = 4, calls = 200;
    std::vector<std::vector<int>> seen(senders);
    std::vector<QString> texts(senders);
    // The counter and the vectors need no lock: they are changed only inside the posted calls,
    // which should all run on the target's thread, and that is what this counter verifies.
    int elsewhere = 0;
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&, s] {
            for (int i = 0; i < calls; ++i) {
                // Data written before the post is read by the call.
                auto text = std::make_shared<QString>(QString::number(i));
                // s, i and text are captured by value because the sender's loop has moved on, or
                // its thread has ended, by the time the call runs.
                crossthread::Post(&target, [&, s, i, text] {
                    if (QThread::currentThread() != target.thread())
                        ++elsewhere;
                    seen[s].push_back(i);
                    texts[s] = *text;
                });
            }
        });
    // Joining first leaves all 800 calls (4 senders of 200) waiting in the queue, since the main
    // thread processes no events until the loop below.
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(ProcessUntil([&] {
        for (const std::vector<int>& one : seen)
            if (one.size() < calls)
                return false;
        return true;
    }));
    EXPECT_EQ(elsewhere, 0);
    for (int s = 0; s < senders; ++s) {
        ASSERT_EQ(seen[s].size(), size_t(calls));
        for (int i = 0; i < calls; ++i)
            EXPECT_EQ(seen[s][i], i);
        EXPECT_EQ(texts[s], QString::number(calls - 1));
    }
}

TEST(CrossThreadCall, ACallToADeletedTargetIsSkippedAndTheNextOneStillRuns)
{
    bool doomedRan = false, laterRan = false;
    auto* doomed = new QObject;
    QObject kept;
    // The target is deleted before the main thread processes any event, so this call is still
    // pending when its object goes.
    crossthread::Post(doomed, [&] { doomedRan = true; });
    delete doomed;
    crossthread::Post(&kept, [&] { laterRan = true; });
    // The skipped call was posted first, so waiting for the later one gives it its chance to run.
    ASSERT_TRUE(ProcessUntil([&] { return laterRan; }));
    EXPECT_FALSE(doomedRan);
}

TEST(CrossThreadCall, WaitRunsOnTheTargetsThreadAndReturnsAfterTheCall)
{
    QThread worker;
    QObject target;
    // The thread's default run() is an event loop, which serves the calls for objects moved to it.
    target.moveToThread(&worker);
    worker.start();
    QThread* ranOn = nullptr;
    QString result;
    // The plain locals can be read right after Wait because it returns only when the call has
    // finished.
    crossthread::Wait(&target, [&] {
        ranOn = QThread::currentThread();
        result = QStringLiteral("сделано");
    });
    EXPECT_EQ(ranOn, &worker);
    EXPECT_EQ(result, QStringLiteral("сделано"));

    // On the caller's own thread it runs at once.
    QObject here;
    bool ranAtOnce = false;
    crossthread::Wait(&here, [&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);

    // A thread that has ended runs nothing more, and nobody waits for it.
    worker.quit();
    // The thread must really have ended before the next Wait; after quit() alone it might still be
    // running.
    ASSERT_TRUE(worker.wait(10000));
    bool ranAfterEnd = false;
    crossthread::Wait(&target, [&] { ranAfterEnd = true; });
    EXPECT_FALSE(ranAfterEnd);
}
