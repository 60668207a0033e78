/*
 * Prepares a home folder for the real program, starts the program as a child process and watches
 * it from outside. A test first writes the ini file, the database rows and the runtime folder,
 * then builds an environment that points at them and passes it to every start. The home, the
 * runtime folder and the session are the only link between these steps, so the same values must go
 * to each helper. A short run goes through RunProgram or HandOverCommand, while TRunningProgram
 * keeps the process so that a test can poll its output, signal it and collect its exit code.
 */
#include "ProgramHome.h"

#include "TestSupport.h"
#include "core/storage/SettingsDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace testsupport {

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // The condition is asked before the limit is looked at, so it runs at least once, even with a
    // limit of 0. The wait blocks the thread and runs no event loop: a condition that depends on
    // queued signals would not come true here.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

void WriteProgramIni(const QString& home, const QStringList& mainLines)
{
    WriteFile(home + QStringLiteral("/Quorvandel.ini"),
              (QStringLiteral("[Main]\r\n") + mainLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
}

ExchangeSettings LocalSendExchange(const QString& name, const QString& infobase, const QString& share)
{
    ExchangeSettings e = NewExchangeSettings();
    e.Name = name;
    e.OneSPath = infobase;
    e.BaseCode = QStringLiteral("CB");
    e.SendMailFTP = kTransportLocal;
    e.SendFile = infobase + QStringLiteral("/out.zip");
    e.SendLocalFilename = share + QStringLiteral("/out.zip");
    e.OneSTimeout = 5;
    return e;
}

int AddExchangeToHome(const QString& home, const ExchangeSettings& exchange)
{
    // The connection lives only for this call. Upgrade must come before the insert, as a newly
    // made database has no tables yet.
    TSettingsDatabase db(home + QStringLiteral("/bases.db"));
    db.Open();
    db.Upgrade();
    return InsertExchange(db, exchange);
}

TMoment ExchangeStampInHome(const QString& home, int id, const QString& column)
{
    // Does not upgrade, unlike AddExchangeToHome, so the database must already have been set up.
    TSettingsDatabase db(home + QStringLiteral("/bases.db"));
    db.Open();
    return ReadExchangeStamp(db, id, column);
}

void MakeRuntimeFolder(const QString& folder)
{
    // A failed ASSERT leaves only this function; the caller runs on unless it checks for a fatal
    // failure itself.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

QStringList HeadlessEnvironment(const QString& home, const QString& runtimeFolder, const QString& session)
{
    return {QStringLiteral("QUORVANDEL_HOME=") + home, QStringLiteral("XDG_RUNTIME_DIR=") + runtimeFolder,
            QStringLiteral("XDG_SESSION_ID=") + session, QStringLiteral("QT_QPA_PLATFORM=offscreen"),
            QStringLiteral("DISPLAY="), QStringLiteral("WAYLAND_DISPLAY="),
            // Not a service, whatever runs the tests.
            QStringLiteral("INVOCATION_ID="), QStringLiteral("NOTIFY_SOCKET="), QStringLiteral("JOURNAL_STREAM=")};
}

QString CommandChannelPath(const QString& runtimeFolder, const QString& session)
{
    // Must get the same folder and session as HeadlessEnvironment. Folder "/tmp/r", user id 1000
    // and session "t1" give "/tmp/r/Quorvandel-1000-t1.sock".
    return QStringLiteral("%1/Quorvandel-%2-%3.sock").arg(runtimeFolder).arg(geteuid()).arg(session);
}

bool ChannelAnswers(const QString& channel)
{
    QLocalSocket probe;
    probe.connectToServer(channel);
    const bool open = probe.waitForConnected(100);
    // Drops the connection without sending anything, so the listener sees a client that came and
    // left.
    probe.abort();
    return open;
}

void HandOverCommand(const QStringList& args, const QStringList& environment, const QString& workDir)
{
    ChildProcess second;
    ASSERT_TRUE(second.Start(BuiltProgram(QStringLiteral("quorvandel")), args, environment, workDir));
    ASSERT_TRUE(second.WaitForEnd(20000));
    ASSERT_EQ(second.Process().exitCode(), 0) << second.Output().toStdString();
}

TProgramRun RunProgram(const QStringList& args, const QStringList& environment, const QString& workDir, int timeoutMs)
{
    ChildProcess program;
    if (!program.Start(BuiltProgram(QStringLiteral("quorvandel")), args, environment, workDir))
        return {-1, program.Error()};
    // After a timeout the code is -1 too, but the output then holds what the program wrote, not a
    // start error.
    const bool ended = program.WaitForEnd(timeoutMs);
    return {ended ? program.Process().exitCode() : -1, QString::fromUtf8(program.Output())};
}

QString WriteScript(const QString& path, const QString& body)
{
    WriteFile(path, ("#!/bin/sh\n" + body + "\n").toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Constructor and destructor are defined here because the header only declares ChildProcess, and
// unique_ptr needs the complete type to delete it.
TRunningProgram::TRunningProgram() : process_(std::make_unique<ChildProcess>()) {}

TRunningProgram::~TRunningProgram() = default;

bool TRunningProgram::Start(const QStringList& args, const QStringList& environment, const QString& workDir)
{
    return process_->Start(BuiltProgram(QStringLiteral("quorvandel")), args, environment, workDir);
}

QString TRunningProgram::Error() const
{
    return process_->Error();
}

QString TRunningProgram::Output()
{
    // Without an event loop QProcess takes in new output only during a wait, so a running program
    // gets up to 20 ms to deliver some.
    if (Runs())
        process_->Process().waitForReadyRead(20);
    return QString::fromUtf8(process_->Output());
}

bool TRunningProgram::Says(const QString& text, int timeoutMs)
{
    // Searches everything written since the start, so a text printed earlier matches at once; it
    // cannot wait for a second occurrence.
    return WaitUntil([&] { return Output().contains(text); }, timeoutMs);
}

bool TRunningProgram::Runs()
{
    return process_->Process().state() == QProcess::Running;
}

void TRunningProgram::Signal(int signalNumber)
{
    const pid_t pid = pid_t(process_->Process().processId());
    ASSERT_GT(pid, 0) << "the program has already ended";
    ASSERT_EQ(::kill(pid, signalNumber), 0);
}

qint64 TRunningProgram::Pid()
{
    return process_->Process().processId();
}

int TRunningProgram::Ends(int timeoutMs)
{
    // The wait must come first: exitStatus() reads NormalExit before the process has ended too. An
    // end by an uncaught signal counts as a crash and gives -1.
    if (!process_->WaitForEnd(timeoutMs) || process_->Process().exitStatus() != QProcess::NormalExit)
        return -1;
    return process_->Process().exitCode();
}

} // namespace testsupport
