/*
 * Helpers for tests that need tools, ports, files and child processes. StartOnFreePorts ties
 * several together: its callback picks the ports, ChildProcess starts the server, and the ports
 * are probed until they answer or the server ends. ChildProcess gathers what it reads in output_,
 * so text already read stays available after the process has ended.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace testsupport {

bool OnCi()
{
    return qgetenv("CI") == "true";
}

QString MissingTool(const QString& program)
{
    // A bare name is searched on the PATH, while an absolute path is checked directly.
    if (QFileInfo(program).isAbsolute() ? QFileInfo(program).isExecutable()
                                        : !QStandardPaths::findExecutable(program).isEmpty())
        return {};
    return QStringLiteral("%1 is not installed (scripts/install-deps installs it)").arg(program);
}

QString BuiltProgram(const QString& name)
{
    return QStringLiteral(QUORVANDEL_BINARY_DIR "/") + name;
}

QString ServerScript(const QString& name)
{
    return QStringLiteral(QUORVANDEL_TEST_SERVERS_DIR "/") + name;
}

quint16 FreePort()
{
    // Below 32768, where Linux takes the local ends of outgoing connections.
    constexpr int kFirst = 20000;
    constexpr int kLast = 32767;
    for (;;) {
        // bounded() excludes its upper end, so the + 1 lets 32767 be drawn too: 12768 possible
        // ports.
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(kFirst, kLast + 1));
        QTcpServer server;
        // The listener goes out of scope on return, which frees the port for the caller to bind.
        if (server.listen(QHostAddress::LocalHost, port))
            return port;
    }
}

namespace {

bool AllAnswer(const QList<quint16>& ports)
{
    for (const quint16 port : ports) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(500))
            return false;
    }
    return true;
}

} // namespace

bool StartOnFreePorts(ChildProcess& process, const QString& program,
                      const std::function<QStringList(QList<quint16>& ports)>& choosePorts, QString& error)
{
    // A server that runs but never answers costs about 15 seconds an attempt, so five of them take
    // over a minute.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QList<quint16> ports;
        const QStringList arguments = choosePorts(ports);
        // Other ports would not help a program that cannot start, so this failure ends the search
        // at once.
        if (!process.Start(program, arguments)) {
            error = process.Error();
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 15000 && process.Process().state() == QProcess::Running) {
            // The answer may come from another process that took the port first. Ours then fails
            // to bind and ends, and the extra 100 ms lets that show before success is reported.
            if (AllAnswer(ports) && !process.Process().waitForFinished(100))
                return true;
            QThread::msleep(50);
        }
        // Start does not clear output_, so after a retry this text includes the output of earlier
        // attempts.
        error = QString::fromLocal8Bit(process.Output());
        process.Stop();
    }
    return false;
}

bool WaitForPort(quint16 port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The time is checked between tries, so a last slow connect can overrun timeoutMs by about
    // half a second.
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(500))
            return true;
        QThread::msleep(50);
    }
    return false;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT returns from this function only; the caller carries on unless it checks for a
// fatal failure itself.
void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

void SandboxTest::SetUp()
{
    ASSERT_TRUE(sandbox_.isValid());
}

QString SandboxTest::Path(const QString& relative) const
{
    return relative.isEmpty() ? sandbox_.path() : sandbox_.filePath(relative);
}

ChildProcess::~ChildProcess()
{
    Stop();
}

bool ChildProcess::Start(const QString& program, const QStringList& args,
                         const QStringList& extraEnv, const QString& workDir)
{
    // Each start gets a new QProcess. Replacing one that still runs kills it, as the QProcess
    // destructor does.
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& pair : extraEnv) {
        // Splits at the first equals sign, so A=b=c sets A to b=c. A pair given here replaces an
        // inherited variable of the same name.
        const qsizetype eq = pair.indexOf('=');
        env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        process_->setWorkingDirectory(workDir);
    process_->start(program, args);
    return process_->waitForStarted(10000);
}

bool ChildProcess::WaitForEnd(int timeoutMs)
{
    // A process that was never started counts as ended.
    if (!process_)
        return true;
    const bool ended = process_->waitForFinished(timeoutMs);
    output_ += process_->readAll();
    return ended;
}

void ChildProcess::Stop()
{
    if (!process_ || process_->state() == QProcess::NotRunning)
        return;
    // SIGTERM gives the process three seconds to clean up; SIGKILL follows only when they run out.
    process_->terminate();
    if (!process_->waitForFinished(3000)) {
        process_->kill();
        process_->waitForFinished(3000);
    }
    output_ += process_->readAll();
}

QString ChildProcess::Error() const
{
    return process_ ? process_->errorString() : QString();
}

QByteArray ChildProcess::Output()
{
    // readAll() hands over only what is new, hence the append to what earlier calls collected.
    if (process_)
        output_ += process_->readAll();
    return output_;
}

} // namespace testsupport
