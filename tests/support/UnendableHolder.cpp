/*
 * Sets up a process that the program under test may not end. The holder is a Python child that
 * opens the files as root, switches user and then reports ready. Taking CAP_KILL from the test's
 * thread completes the case, since root could otherwise signal the child. Declare the holder
 * before the TWithoutKillRight scope, so that the right is back when the holder's destructor stops
 * the child.
 */
#include "UnendableHolder.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

namespace {

const QString Python = QStringLiteral("/usr/bin/python3");
constexpr int NobodyId = 65534;

// Opens the files as root, then becomes nobody with them still open.
const char* const HolderScript = R"(
import os, sys, time
held = [open(p, "rb") for p in sys.argv[2:]]
uid = int(sys.argv[1])
os.setgroups([])
os.setresgid(uid, uid, uid)
os.setresuid(uid, uid, uid)
print("ready", flush=True)
time.sleep(600)
)";

// Changes the effective set only. The capability stays in the permitted set, which is what allows
// it to be switched on again.
bool SetKillRight(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // The sets are split into 32-bit words: CAP_KILL is 5, so this is word 0 with mask 0x20.
    if (on)
        data[CAP_KILL / 32].effective |= 1u << (CAP_KILL % 32);
    else
        data[CAP_KILL / 32].effective &= ~(1u << (CAP_KILL % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

QString TUnendableHolder::Start(const QStringList& files)
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can start a process of another user that holds the files");
    if (const QString missing = MissingTool(Python); !missing.isEmpty())
        return missing;
    if (!process_.Start(Python, QStringList{QStringLiteral("-c"), QString::fromUtf8(HolderScript),
                                            QString::number(NobodyId)}
                                    + files))
        return process_.Error();
    // The script prints this after opening the files and changing user, so the word proves both
    // steps are done.
    if (!process_.Process().waitForReadyRead(20000) || !process_.Process().readAll().startsWith("ready"))
        return QStringLiteral("the holder did not open the files: ") + QString::fromUtf8(process_.Output());
    pid_ = pid_t(process_.Process().processId());
    return {};
}

pid_t TUnendableHolder::Pid() const
{
    return pid_;
}

bool TUnendableHolder::Running()
{
    return !process_.WaitForEnd(200);
}

TWithoutKillRight::TWithoutKillRight()
{
    EXPECT_TRUE(SetKillRight(false)) << "cannot drop CAP_KILL";
}

TWithoutKillRight::~TWithoutKillRight()
{
    SetKillRight(true);
}

} // namespace testsupport
