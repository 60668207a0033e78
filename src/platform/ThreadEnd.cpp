#include "platform/ThreadEnd.h"

#include <QThread>

#if defined(__SANITIZE_THREAD__)
#define QUORVANDEL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVANDEL_TSAN 1
#endif
#endif

#ifdef QUORVANDEL_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

void MarkThreadEnd(const QThread* thread)
{
#ifdef QUORVANDEL_TSAN
    __tsan_release(const_cast<QThread*>(thread));
#else
    Q_UNUSED(thread);
#endif
}

void TakeThreadEnd(const QThread* thread)
{
#ifdef QUORVANDEL_TSAN
    __tsan_acquire(const_cast<QThread*>(thread));
#else
    Q_UNUSED(thread);
#endif
}

void DeleteWhenFinished(QThread* thread)
{
    // "finished" is emitted on the ending thread after run(): the direct
    // call marks the end there, the queued one, connected after it, runs
    // where the object lives and comes before the deletion it asks for.
    QObject::connect(thread, &QThread::finished, thread, [thread] { MarkThreadEnd(thread); },
                     Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, thread,
                     [thread] {
                         TakeThreadEnd(thread);
                         thread->deleteLater();
                     },
                     Qt::QueuedConnection);
}
