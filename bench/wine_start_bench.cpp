// Time from a job's start (parameter file, the 1C keys in the prefix, the
// start of the Configurator) to the first step of the Windows Configurator
// under Wine: the stand-in 1cv7s.exe writes the moment it began. Three cases:
// a prefix Wine has never made (it is made inside the measured time), a made
// prefix whose Wine server is gone (`wineserver -k` before each run), and a
// warm one, where the program keeps Wine running. Goal for warm: <= 0.3 s.
// Runs from the build folder, beside quorvandel-launch.exe and 1cv7s.exe.
#include "core/engine/configurator/Configurator.h"
#include "core/engine/configurator/ParameterFile.h"
#include "core/storage/ProgramSettings.h"
#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "BenchJob.h"

#include <benchmark/benchmark.h>

namespace {

// A prefix folder with the stand-in where 1C lies; Wine makes the rest.
QString InstallStandIn(const QString& prefix)
{
    const QString exe = prefix + QStringLiteral("/drive_c/Program Files/1Cv77/BIN/1cv7s.exe");
    QDir().mkpath(QFileInfo(exe).absolutePath());
    QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/1cv7s.exe"), exe);
    return exe;
}

// One job's worth of steps; the seconds until the Configurator's first step.
double TimeToFirstStep(TBenchJob& job, const QString& infobase)
{
    const qint64 started = QDateTime::currentMSecsSinceEpoch() * 1000;
    TParameterFileRequest request;
    request.Variant = TConfiguratorVariant::Send;
    request.Codes = QStringLiteral("0A");
    const QString parameterFile = WriteParameterFile(request, job.settings);
    PrepareOneCRegistry(job, infobase, TConfiguratorVariant::Send);
    if (RunConfigurator(job, infobase, QStringLiteral("u"), QStringLiteral("p"), parameterFile, 5) != 0)
        return -1;
    QFile stamp(infobase + QStringLiteral("/StandIn.start"));
    if (!stamp.open(QIODevice::ReadOnly))
        return -1;
    return double(stamp.readAll().toLongLong() - started) / 1e6;
}

struct TBenchSetup {
    QTemporaryDir sandbox;
    TBenchJob job;
    QString infobase;

    explicit TBenchSetup(const QString& prefix)
    {
        qputenv("QUORVANDEL_HOME", sandbox.filePath(QStringLiteral("home")).toUtf8());
        ResetProgramFolder();
        infobase = sandbox.filePath(QStringLiteral("ib"));
        QDir().mkpath(infobase);
        job.settings.SetPathTo1C(InstallStandIn(prefix));
    }
};

void Measure(benchmark::State& state, double seconds)
{
    if (seconds < 0) {
        state.SkipWithError("the stand-in did not run");
        return;
    }
    state.SetIterationTime(seconds);
}

void BM_ColdPrefix(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir prefixes;
        TBenchSetup setup(prefixes.filePath(QStringLiteral("prefix")));
        Measure(state, TimeToFirstStep(setup.job, setup.infobase));
    }
}
BENCHMARK(BM_ColdPrefix)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_ServerGone(benchmark::State& state)
{
    QTemporaryDir prefixes;
    const QString prefix = prefixes.filePath(QStringLiteral("prefix"));
    TBenchSetup setup(prefix);
    TimeToFirstStep(setup.job, setup.infobase);
    for (auto _ : state) {
        state.PauseTiming();
        QProcess kill;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEPREFIX"), prefix);
        kill.setProcessEnvironment(environment);
        kill.start(QStringLiteral("wineserver"), {QStringLiteral("-k")});
        kill.waitForFinished();
        kill.start(QStringLiteral("wineserver"), {QStringLiteral("-w")});
        kill.waitForFinished();
        state.ResumeTiming();
        Measure(state, TimeToFirstStep(setup.job, setup.infobase));
    }
}
BENCHMARK(BM_ServerGone)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_WarmPrefix(benchmark::State& state)
{
    QTemporaryDir prefixes;
    TBenchSetup setup(prefixes.filePath(QStringLiteral("prefix")));
    TimeToFirstStep(setup.job, setup.infobase);
    for (auto _ : state)
        Measure(state, TimeToFirstStep(setup.job, setup.infobase));
}
BENCHMARK(BM_WarmPrefix)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
