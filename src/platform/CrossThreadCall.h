#pragma once

#include <QObject>
#include <functional>

class QThread;

// Calls handed to the event loop of the thread an object lives in, as a
// queued connection hands them: they run there in the order they were
// posted, and a call whose target object is deleted first never runs.
//
// Each call is posted under one lock of ours that the target's thread takes
// before it touches the call, and takes again when it lets the call go. Qt
// orders what it posts through locks inside its library, which
// ThreadSanitizer cannot see (Qt is not built with it): without ours it would
// take every hand-over of a call's data for a race and bury the real ones.
namespace crossthread {

// Runs call on the thread of target later; never waits.
void Post(QObject* target, std::function<void()> call);

// Runs call on the thread of target and waits for its end, or until Qt drops
// the call (target deleted, the application's events discarded at its end);
// runs it at once when the caller is already there. A thread that has ended
// runs nothing more: the call is dropped at once. The call must not throw.
void Wait(QObject* target, std::function<void()> call);

// The thread that waits, in Wait, for the call running now on this thread;
// null outside such a call. Tells the target on whose behalf it acts.
QThread* WaitingThread();

} // namespace crossthread
