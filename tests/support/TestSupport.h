#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <ostream>

// Failure messages show texts as text; GoogleTest finds this beside QString,
// in the global namespace.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace testsupport {

// True on CI, where a missing tool or server must fail the run instead of skipping.
bool OnCi();

// Skips the current test (or fails it on CI) when `program` is not on the PATH.
// Use as: REQUIRE_TOOL("unzip");
// Waits, answering events, until the condition holds, at most timeoutMs
// (5 s by default); when it never does, the test fails there. Qt Test's own
// QTRY_* report nothing outside QTest::qExec: under GoogleTest they return
// from the test silently.
#define ASSERT_EVENTUALLY_WITHIN(condition, timeoutMs)                                       \
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, timeoutMs))                 \
        << "still false after " << (timeoutMs) << " ms: " #condition
#define ASSERT_EVENTUALLY(condition) ASSERT_EVENTUALLY_WITHIN(condition, 5000)

#define REQUIRE_TOOL(program)                                                        \
    do {                                                                             \
        const QString why_ = ::testsupport::MissingTool(program);                    \
        if (!why_.isEmpty()) {                                                       \
            if (::testsupport::OnCi()) FAIL() << why_.toStdString();                 \
            else GTEST_SKIP() << why_.toStdString();                                 \
        }                                                                            \
    } while (0)

// Empty when found, else a sentence saying what is missing.
QString MissingTool(const QString& program);

// Full path of a program built by this project (quorvandel, onec-sim).
QString BuiltProgram(const QString& name);

// Path of a script under tests/servers.
QString ServerScript(const QString& name);

// A TCP port on 127.0.0.1 that was free a moment ago, picked at random below
// the kernel's range for the local ends of outgoing connections, so that no
// client socket of a parallel test takes it before the server binds it.
quint16 FreePort();

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(quint16 port, int timeoutMs = 10000);

// Reads a whole file; empty when it cannot be read.
QByteArray ReadFile(const QString& path);
// Writes a whole file, creating parent folders.
void WriteFile(const QString& path, const QByteArray& data);

// A fresh folder for one test, removed afterwards.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    QString Path(const QString& relative = {}) const;

    QTemporaryDir sandbox_;
};

// A child process that lives as long as this object: a test server or the
// program under test. Killed (and waited for) on destruction.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program; false (with Error()) when it could not start.
    bool Start(const QString& program, const QStringList& args,
               const QStringList& extraEnv = {}, const QString& workDir = {});
    // Waits for the end; false on time-out.
    bool WaitForEnd(int timeoutMs = 30000);
    void Stop();
    QProcess& Process() { return *process_; }
    QString Error() const;
    // Everything the process wrote so far on standard output and error.
    QByteArray Output();

private:
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
};

// Starts a server program on fresh free ports: choosePorts picks them (with
// FreePort) and gives the arguments. A server of a parallel test may still take
// a port between the choice and the bind, and ours then ends or never answers:
// a fresh set is tried, five times at most. Ready when every port answers while
// ours still runs. False with the server's output in error otherwise.
bool StartOnFreePorts(ChildProcess& process, const QString& program,
                      const std::function<QStringList(QList<quint16>& ports)>& choosePorts, QString& error);

} // namespace testsupport
