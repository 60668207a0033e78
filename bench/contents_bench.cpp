// Injecting files into an exchange archive and extracting them again, against
// Info-ZIP's zip -1 -P and unzip -P on the same files. Run on one corpus of
// many small files, one of few large ones and one of a single file with the
// same total: peak memory must not follow the file sizes.
#include "core/engine/contents/InjectedFiles.h"
#include "core/engine/zip/ZipArchive.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/Query.h"
#include "core/storage/SettingsDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "BenchJob.h"
#include "Comparison.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <map>
#include <memory>

namespace {

const QString Password = QStringLiteral("bench-password");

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

QString CorpusName(const benchmark::State& state)
{
    return state.range(0) == 1 ? QStringLiteral("1 x %1 MiB").arg(state.range(1) >> 20)
         : state.range(1) >= (1 << 20) ? QStringLiteral("%1 x %2 MiB").arg(state.range(0)).arg(state.range(1) >> 20)
                                       : QStringLiteral("%1 x %2 KiB").arg(state.range(0)).arg(state.range(1) >> 10);
}

QStringList InfoZipAdd()
{
    return {"-q", "-1", "-r", "-P", Password, "infozip.zip", "Inj"};
}

void SetSizes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1));
}

void BM_Inject(benchmark::State& state)
{
    TCorpus& corpus = Corpus(int(state.range(0)), state.range(1));
    TBenchJob job;
    const QString archive = corpus.Path("ours.zip");
    int run = 0;
    for (auto _ : state) {
        TOwnRun ours;
        TPeerRun zip;
        TakeTurns(
            run++,
            [&] {
                MakeBaseArchive(archive);
                ours = MeasureOwn([&] {
                    InjectFiles(job, *corpus.db, corpus.exchangeId, archive, corpus.Folder(), "*.*", 0, QString(),
                                Password);
                    return true;
                });
            },
            [&] {
                MakeBaseArchive(corpus.Path("infozip.zip"));
                zip = RunPeer("zip", InfoZipAdd(), corpus.dir.path());
            });
        if (!zip.ok)
            state.SkipWithError(qPrintable(QStringLiteral("zip failed: ") + zip.output));
        state.SetIterationTime(ours.seconds);
        RecordComparison(QStringLiteral("inject %1").arg(CorpusName(state)), QStringLiteral("zip -1 -P"), ours, zip);
    }
    SetSizes(state);
}

// Ours flushes the files to disk before it records them; unzip leaves them in
// the page cache, so it is measured as it is and with the same flush after it.
void BM_Extract(benchmark::State& state)
{
    TCorpus& corpus = Corpus(int(state.range(0)), state.range(1));
    TBenchJob job;
    const QString archive = corpus.Path("ours.zip");
    MakeBaseArchive(archive);
    InjectFiles(job, *corpus.db, corpus.exchangeId, archive, corpus.Folder(), "*.*", 0, QString(), Password);
    MakeBaseArchive(corpus.Path("infozip.zip"));
    RunPeer("zip", InfoZipAdd(), corpus.dir.path());
    const QString target = corpus.Path("ours-out/");
    const QStringList unzip{"-q", "-o", "-P", Password, "infozip.zip", "-d", "infozip-out"};
    int run = 0;
    for (auto _ : state) {
        TOwnRun ours;
        TPeerRun plain, flushed;
        TakeTurns(
            run++,
            [&] {
                QDir(target).removeRecursively();
                TQuery(*corpus.db).Exec(QStringLiteral("DELETE FROM `file_shot2`"));
                ::sync();
                ours = MeasureOwn([&] {
                    ExtractInjectedFiles(job, *corpus.db, corpus.exchangeId, archive, target, QString(), Password);
                    return true;
                });
            },
            [&] {
                QDir(corpus.Path("infozip-out")).removeRecursively();
                ::sync();
                plain = RunPeer("unzip", unzip, corpus.dir.path());
                QDir(corpus.Path("infozip-out")).removeRecursively();
                ::sync();
                flushed = RunPeerShell(QStringLiteral("unzip '%1' && sync -f infozip-out").arg(unzip.join("' '")),
                                       corpus.dir.path());
            });
        if (!plain.ok || !flushed.ok)
            state.SkipWithError(qPrintable(QStringLiteral("unzip failed: ") + plain.output + flushed.output));
        state.SetIterationTime(ours.seconds);
        const QString what = QStringLiteral("extract %1").arg(CorpusName(state));
        RecordComparison(what, QStringLiteral("unzip -P"), ours, plain);
        RecordComparison(what, QStringLiteral("unzip -P+sync"), ours, flushed);
    }
    SetSizes(state);
}

// 2,000 files of 100 KiB, 20 files of 10 MiB and one of 200 MiB: 200 MB in
// all each time. The files of an archive are deflated side by side, one file
// on one thread, so the single file shows the speed of one thread.
void Corpora(benchmark::internal::Benchmark* b)
{
    b->Args({2000, 100 << 10})->Args({20, 10 << 20})->Args({1, 200 << 20})->Iterations(3)->UseManualTime()->Unit(
        benchmark::kMillisecond);
}

BENCHMARK(BM_Inject)->Apply(Corpora);
BENCHMARK(BM_Extract)->Apply(Corpora);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintComparisons();
    corpora.clear();
    return 0;
}
