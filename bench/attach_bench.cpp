// A history line's way from a running instance to an attached window: the
// instance (this program started again with --serve, in a process of its
// own) writes 10,000 lines at 1,000 a second into its history; the real main
// window (offscreen) attached in this process shows them in its history
// pane, and its session notes how long each line took from the instance's
// write (the monotonic clock both processes share), and how long the
// window's event loop was ever kept from running. Goals: median under
// 20 ms, no stall over 50 ms. QUORVANDEL_BENCH_LINES sets the number of lines.
#include "LoopStall.h"
#include "app/LocalChannel.h"
#include "core/engine/history/History.h"
#include "core/program/TAppCore.h"
#include "core/session/AttachServer.h"
#include "core/session/AttachedSession.h"
#include "platform/ProgramFolder.h"
#include "ui/main/TMainForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <time.h>

namespace {

int LineCount()
{
    return qEnvironmentVariableIsSet("QUORVANDEL_BENCH_LINES") ? qEnvironmentVariableIntValue("QUORVANDEL_BENCH_LINES")
                                                               : 10000;
}

qint64 MonotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The instance: its core, history and attach server as a running program
// has them, writing its lines once a window has attached.
int Serve(const QString& home, const QString& channelPath)
{
    qputenv("QUORVANDEL_HOME", QFile::encodeName(home));
    ResetProgramFolder();
    TAppCore core;
    core.History().SetConsoleEcho(false);
    if (!core.Create())
        return 1;
    TAttachServer server(core, home);
    TLocalChannelThread channel;
    channel.SetAttachHandler([&server](int descriptor) { server.AddClient(descriptor); });
    if (!channel.Listen(channelPath).isEmpty())
        return 1;
    fputs("ready\n", stdout);
    fflush(stdout);

    const int lines = LineCount();
    int written = 0;
    QElapsedTimer clock;
    QTimer writer;
    writer.setTimerType(Qt::PreciseTimer);
    writer.setInterval(1);
    QObject::connect(&writer, &QTimer::timeout, [&] {
        // A late tick catches up, so the rate stays 1,000 a second.
        const qint64 due = std::min<qint64>(lines, clock.elapsed() + 1);
        for (; written < due; ++written)
            core.WriteProgramLine(QStringLiteral("строка %1 обмена «Склад» T%2").arg(written).arg(MonotonicNs()),
                                  written % 10 == 0 ? TAppCore::TLineKind::Error : TAppCore::TLineKind::Info);
        if (written >= lines)
            writer.stop();
    });
    QTimer waitForWindow;
    waitForWindow.setInterval(10);
    QObject::connect(&waitForWindow, &QTimer::timeout, [&] {
        if (server.ClientCount() == 0)
            return;
        waitForWindow.stop();
        clock.start();
        writer.start();
    });
    waitForWindow.start();
    // Ends with the window's connection, or after a minute whatever happens.
    QTimer::singleShot(120000, [] { QCoreApplication::exit(1); });
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (clock.isValid() && server.ClientCount() == 0)
            QCoreApplication::exit(0);
    });
    watch.start();
    return QCoreApplication::exec();
}

void BM_HistoryLineToAttachedWindow(benchmark::State& state)
{
    const int lines = LineCount();
    for (auto _ : state) {
        QTemporaryDir folder;
        const QString channelPath = folder.filePath(QStringLiteral("channel.sock"));
        QProcess instance;
        instance.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        instance.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--serve"), folder.filePath(QStringLiteral("home")), channelPath});
        if (!instance.waitForReadyRead(30000) || !instance.readLine().startsWith("ready")) {
            state.SkipWithError("the instance did not start");
            return;
        }
        auto session = std::make_unique<TAttachedSession>(channelPath);
        QList<double> latencies;
        latencies.reserve(lines);
        QObject::connect(session.get(), &TProgramSession::LineShown, [&](const QString& line, bool) {
            const qsizetype at = line.lastIndexOf(QStringLiteral(" T"));
            if (at < 0 || !line.contains(QStringLiteral("строка")))
                return;
            latencies << double(MonotonicNs() - line.mid(at + 2).toLongLong()) / 1e6;
            if (latencies.size() >= lines)
                QCoreApplication::exit(0);
        });
        if (!session->Attach(10000).isEmpty()) {
            state.SkipWithError("the window could not attach");
            return;
        }
        auto window = std::make_unique<TMainForm>(*session);
        window->show();
        QApplication::processEvents();
        TLoopStallProbe probe;
        probe.Start();
        QTimer::singleShot(120000, [] { QCoreApplication::exit(1); });
        QCoreApplication::exec();
        probe.Stop();
        window.reset();
        // The instance ends with the window's connection.
        session.reset();

        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double share) {
            return latencies.isEmpty() ? 0.0 : latencies[std::min<qsizetype>(latencies.size() - 1, qsizetype(share * double(latencies.size())))];
        };
        state.counters["lines"] = double(latencies.size());
        state.counters["median_ms"] = at(0.5);
        state.counters["p99_ms"] = at(0.99);
        state.counters["worst_ms"] = latencies.isEmpty() ? 0 : latencies.back();
        state.counters["longest_stall_ms"] = double(probe.LongestMs());
        instance.waitForFinished(10000);
    }
}
BENCHMARK(BM_HistoryLineToAttachedWindow)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--serve")
        return Serve(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
