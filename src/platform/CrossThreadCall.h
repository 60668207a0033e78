#pragma once

#include <QObject>
#include <functional>

// Calls handed to the event loop of the thread an object lives in, the way a
// queued connection hands them: they run there one at a time in the order
// they were posted, and a call whose target object is gone does not run.
//
// Qt's event only says "take the next call of this thread"; the calls and
// what they carry travel through a queue of ours behind a std::mutex. Qt
// orders what it posts through locks inside its library, which
// ThreadSanitizer cannot see (Qt is not built with it): it would take every
// hand-over of a call's data for a race and bury the races that are real.
namespace crossthread {

// Runs call on the thread of target later; never waits.
void Post(QObject* target, std::function<void()> call);

// Runs call on the thread of target and waits for its end (or for target to
// be gone); runs it at once when the caller is already there. The call must
// not throw.
void Wait(QObject* target, std::function<void()> call);

} // namespace crossthread
