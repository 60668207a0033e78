// Injecting files into an exchange archive and extracting them again, against
// Info-ZIP's zip -1 -P and unzip -P on the same files. Run on one corpus of
// many small files, one of few large ones and one of a single file with the
// same total: peak memory must not follow the file sizes. bench/contents_compare.py prints the ratios.
#include "engine/JobContext.h"
#include "engine/contents/InjectedFiles.h"
#include "engine/zip/ZipArchive.h"
#include "storage/ExchangeSettings.h"
#include "storage/ProgramSettings.h"
#include "storage/Query.h"
#include "storage/SettingsDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <vector>

namespace {

const QString Password = QStringLiteral("bench-password");

class TQuietJob : public TJobContext {
public:
    void WriteLog(const QString&, bool = false, const QString& = QString()) override {}
    bool Detailed() const override { return false; }
    const TProgramSettings& Settings() const override { return settings_; }

private:
    TProgramSettings settings_;
};

// Text-like content that deflates about as well as reports and forms do.
void WriteCorpusFile(const QString& path, qint64 size, quint32 seed)
{
    static const char* const words[] = {"Номенклатура", "Контрагент", "счёт", "сумма", "1250.00", "НДС",
                                        "Склад", "приход", "расход", "2026", "остаток", "Документ",
                                        "PROCEDURE", "ENDPROCEDURE", "0x7F3A", "=", ";", "\r\n"};
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray chunk;
    qint64 written = 0;
    quint32 state = seed * 2654435761u + 1;
    while (written < size) {
        chunk.clear();
        while (chunk.size() < 65536) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            chunk += words[state % (sizeof words / sizeof *words)];
            chunk += (state & 0x300) ? ' ' : char('a' + (state >> 24) % 26);
        }
        const qint64 n = qMin<qint64>(chunk.size(), size - written);
        file.write(chunk.constData(), n);
        written += n;
    }
}

// One corpus of files below dir/Inj, a settings database and the archives
// both tools made of it.
struct TCorpus {
    QTemporaryDir dir;
    std::unique_ptr<TSettingsDatabase> db;
    int exchangeId = 0;

    QString Folder() const { return dir.filePath("Inj") + u'/'; }
    QString Path(const QString& name) const { return dir.filePath(name); }
};

// Freed before the application object, which the database connections need.
std::map<std::pair<int, qint64>, std::unique_ptr<TCorpus>> corpora;

TCorpus& Corpus(int count, qint64 size)
{
    auto& corpus = corpora[{count, size}];
    if (!corpus) {
        corpus = std::make_unique<TCorpus>();
        for (int i = 0; i < count; ++i) {
            const QString folder = corpus->Folder() + QStringLiteral("part%1/").arg(i % 20);
            QDir().mkpath(folder);
            WriteCorpusFile(folder + QStringLiteral("file%1.txt").arg(i), size, quint32(i));
        }
        corpus->db = std::make_unique<TSettingsDatabase>(corpus->Path("bases.db"));
        corpus->db->Open();
        corpus->db->Upgrade();
        corpus->exchangeId = InsertExchange(*corpus->db, NewExchangeSettings());
        // The corpus goes to disk now, not while the first contender runs.
        sync();
    }
    return *corpus;
}

void MakeBaseArchive(const QString& path)
{
    QFile::remove(path);
    TZipArchive zip;
    zip.Open(path, TZipArchive::TMode::Create, ZipPasswordBytes(Password, "CP1251"));
    zip.AddFromMemory("1cv7.dat", QByteArray("exchange data\r\n").repeated(100));
    zip.Close();
}

// Peak resident memory of this process since the last reset, in MiB.
void ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double PeakMemoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Runs a peer tool to its end; gives its peak memory in MiB.
double RunPeerTool(const QString& workDir, const std::vector<std::string>& args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(QFile::encodeName(workDir).constData()) != 0)
            _exit(127);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void SetSizes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1));
}

void BM_InjectFiles(benchmark::State& state)
{
    TCorpus& corpus = Corpus(int(state.range(0)), state.range(1));
    TQuietJob job;
    const QString archive = corpus.Path("ours.zip");
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MakeBaseArchive(archive);
        ResetPeakMemory();
        state.ResumeTiming();
        InjectFiles(job, *corpus.db, corpus.exchangeId, archive, corpus.Folder(), "*.*", 0, QString(), Password);
        peak = qMax(peak, PeakMemoryMiB());
    }
    state.counters["peak_MiB"] = peak;
    SetSizes(state);
}

void BM_InfoZipAdd(benchmark::State& state)
{
    TCorpus& corpus = Corpus(int(state.range(0)), state.range(1));
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MakeBaseArchive(corpus.Path("infozip.zip"));
        state.ResumeTiming();
        peak = qMax(peak, RunPeerTool(corpus.dir.path(), {"zip", "-q", "-1", "-r", "-P", Password.toStdString(),
                                                           "infozip.zip", "Inj"}));
    }
    state.counters["peak_MiB"] = peak;
    SetSizes(state);
}

void BM_ExtractInjectedFiles(benchmark::State& state)
{
    TCorpus& corpus = Corpus(int(state.range(0)), state.range(1));
    TQuietJob job;
    const QString archive = corpus.Path("ours.zip");
    if (!QFile::exists(archive)) {
        MakeBaseArchive(archive);
        InjectFiles(job, *corpus.db, corpus.exchangeId, archive, corpus.Folder(), "*.*", 0, QString(), Password);
    }
    const QString target = corpus.Path("ours-out/");
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        TQuery(*corpus.db).Exec(QStringLiteral("DELETE FROM `file_shot2`"));
        ResetPeakMemory();
        state.ResumeTiming();
        ExtractInjectedFiles(job, *corpus.db, corpus.exchangeId, archive, target, QString(), Password);
        peak = qMax(peak, PeakMemoryMiB());
    }
    state.counters["peak_MiB"] = peak;
    SetSizes(state);
}

void BM_InfoZipExtract(benchmark::State& state)
{
    TCorpus& corpus = Corpus(int(state.range(0)), state.range(1));
    if (!QFile::exists(corpus.Path("infozip.zip"))) {
        MakeBaseArchive(corpus.Path("infozip.zip"));
        RunPeerTool(corpus.dir.path(), {"zip", "-q", "-1", "-r", "-P", Password.toStdString(), "infozip.zip", "Inj"});
    }
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(corpus.Path("infozip-out")).removeRecursively();
        state.ResumeTiming();
        peak = qMax(peak, RunPeerTool(corpus.dir.path(), {"unzip", "-q", "-o", "-P", Password.toStdString(),
                                                           "infozip.zip", "-d", "infozip-out"}));
    }
    state.counters["peak_MiB"] = peak;
    SetSizes(state);
}

// unzip leaves the files in the page cache; the program flushes them to disk
// before it records them. This is unzip with the same flush after it.
void BM_InfoZipExtractFlushed(benchmark::State& state)
{
    TCorpus& corpus = Corpus(int(state.range(0)), state.range(1));
    if (!QFile::exists(corpus.Path("infozip.zip"))) {
        MakeBaseArchive(corpus.Path("infozip.zip"));
        RunPeerTool(corpus.dir.path(), {"zip", "-q", "-1", "-r", "-P", Password.toStdString(), "infozip.zip", "Inj"});
    }
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(corpus.Path("infozip-out")).removeRecursively();
        state.ResumeTiming();
        peak = qMax(peak, RunPeerTool(corpus.dir.path(), {"unzip", "-q", "-o", "-P", Password.toStdString(),
                                                           "infozip.zip", "-d", "infozip-out"}));
        RunPeerTool(corpus.dir.path(), {"sync", "-f", "infozip-out"});
    }
    state.counters["peak_MiB"] = peak;
    SetSizes(state);
}

// 2,000 files of 100 KiB, 20 files of 10 MiB and one of 200 MiB: 200 MB in
// all each time. The files of an archive are deflated side by side, one file
// on one thread, so the single file shows the speed of one thread.
void Corpora(benchmark::internal::Benchmark* b)
{
    b->Args({2000, 100 << 10})->Args({20, 10 << 20})->Args({1, 200 << 20})->Iterations(3)->UseRealTime()->Unit(
        benchmark::kMillisecond);
}

BENCHMARK(BM_InjectFiles)->Apply(Corpora);
BENCHMARK(BM_InfoZipAdd)->Apply(Corpora);
BENCHMARK(BM_ExtractInjectedFiles)->Apply(Corpora);
BENCHMARK(BM_InfoZipExtract)->Apply(Corpora);
BENCHMARK(BM_InfoZipExtractFlushed)->Apply(Corpora);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    corpora.clear();
    return 0;
}
