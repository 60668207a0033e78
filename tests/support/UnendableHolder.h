#pragma once

#include "TestSupport.h"

#include <QString>
#include <QStringList>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

// A process of another user that holds files open, for the case where the
// program finds a holder of the infobase that it may not end. Starting one
// needs root; the scope below then takes the right to signal other users'
// processes from the test's thread.
class TUnendableHolder {
public:
    // Empty when the holder has the files open; else why it could not.
    QString Start(const QStringList& files);
    pid_t Pid() const;
    // Whether the process is still there.
    bool Running();

private:
    ChildProcess process_;
    pid_t pid_ = 0;
};

// While it lives, the calling thread, and every thread it starts meanwhile,
// may not signal processes of other users (the capability CAP_KILL is out of
// its effective set), as an unprivileged program may not.
class TWithoutKillRight {
public:
    TWithoutKillRight();
    ~TWithoutKillRight();
    TWithoutKillRight(const TWithoutKillRight&) = delete;
    TWithoutKillRight& operator=(const TWithoutKillRight&) = delete;
};

// Skips the test (fails it on CI) when the holder cannot be started; use as
// REQUIRE_UNENDABLE_HOLDER(holder, {file}).
#define REQUIRE_UNENDABLE_HOLDER(holder, ...)                                         \
    do {                                                                              \
        const QString why_ = (holder).Start(__VA_ARGS__);                             \
        if (!why_.isEmpty()) {                                                        \
            if (::testsupport::OnCi() && ::geteuid() == 0) FAIL() << why_.toStdString(); \
            else GTEST_SKIP() << why_.toStdString();                                  \
        }                                                                             \
    } while (0)

} // namespace testsupport
