// Reading and writing the settings file, for an ordinary file and for one
// swollen with keys (a damaged or hostile file must not stall the start).
#include "core/storage/IniFile.h"
#include "core/storage/ProgramSettings.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Builds a settings text with the given number of extra keys under [Form]. The keys are all
// distinct, while the values run from 0 to 299 and start over: key 299 gets 299 and key 300 gets
// 0.
QByteArray SwollenFile(int keys)
{
    QByteArray text = "[Main]\nDetailMes=1\n[Form]\n";
    for (int i = 0; i < keys; ++i)
        text += "RBDLV_" + QByteArray::number(i) + "=" + QByteArray::number(i % 300) + "\n";
    return text;
}

void BM_ReadSettings(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorvandel.ini");
    {
        TIniFile file;
        file.Parse(QString::fromUtf8(SwollenFile(int(state.range(0)))));
        // Parsing and saving happen once, ahead of the timed loop, and the scope frees the file
        // object before timing starts.
        file.Save(path);
    }
    for (auto _ : state) {
        // A fresh object in each pass keeps what the pass before has read out of the measurement.
        TProgramSettings settings;
        settings.Read(path);
        benchmark::DoNotOptimize(settings.DetailMes());
    }
    state.SetComplexityN(state.range(0));
}
// Runs with 10, 100, 1000, 10000 and 100000 keys; Complexity() fits the times against the N given
// to SetComplexityN.
BENCHMARK(BM_ReadSettings)->RangeMultiplier(10)->Range(10, 100000)->Complexity();

void BM_WriteSettings(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorvandel.ini");
    TIniFile file;
    file.Parse(QString::fromUtf8(SwollenFile(int(state.range(0)))));
    file.Save(path);
    TProgramSettings settings;
    // Reading stays outside the loop, so only Write is timed, each pass replacing the same path.
    settings.Read(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(settings.Write(path));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WriteSettings)->RangeMultiplier(10)->Range(10, 100000)->Complexity();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
