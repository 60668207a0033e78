#pragma once

class QThread;

// Deletes a started thread object on the thread it lives in once its run()
// has ended ("finished", then deleteLater), as a job or runner that owns
// itself wants. Qt orders that end before the deletion through locks inside
// its library that ThreadSanitizer cannot see (Qt is not built with it); in
// that build the end of run() is marked here and taken before the deletion,
// so that every member a run() touched does not read as a race with its
// destruction. A thread still running when deleted is still reported.
void DeleteWhenFinished(QThread* thread);

// The same order for a thread a caller waits for with QThread::wait():
// MarkThreadEnd last on the thread, TakeThreadEnd after the wait.
void MarkThreadEnd(const QThread* thread);
void TakeThreadEnd(const QThread* thread);
