/*
 * Carries signals from the handler into the Qt event loop: OnTerminationSignal writes the signal
 * number to a pipe, the notifier wakes ReadPipe, and that emits the Qt signal. The pipe is a
 * process-wide variable because a C handler receives no object.
 */
#include "app/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
const int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnTerminationSignal(int signalNumber)
{
    // write() may change errno, which the interrupted code might be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void SetHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals)
        sigaction(signalNumber, &action, nullptr);
}

} // namespace

TTerminationSignals::TTerminationSignals(QObject* parent)
    : QObject(parent)
{
    // Non-blocking, so a full pipe cannot hang the handler, and ReadPipe's loop ends once the pipe
    // is drained.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TTerminationSignals::ReadPipe);
    SetHandler(OnTerminationSignal);
}

TTerminationSignals::~TTerminationSignals()
{
    if (!notifier_)
        return;
    // The handlers go first, so that none writes to a closed descriptor.
    SetHandler(SIG_DFL);
    notifier_.reset();
    close(signalPipe[0]);
    close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void TTerminationSignals::ReadPipe()
{
    unsigned char byte = 0;
    while (read(signalPipe[0], &byte, 1) == 1) {
        if (byte == SIGHUP)
            Q_EMIT ReloadRequested();
        else
            Q_EMIT TerminationRequested(byte);
    }
}
