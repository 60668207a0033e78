// The same two hundred exchanges "every minute" as schedule_fairness_bench,
// in real time: the built program (beside this benchmark) runs headless in a
// home of its own for `seconds`, with BlockMultiTask on as by default. Its
// receives fail at once (no mail server is set), so the entries stay due
// and the schedule alone decides who runs. The receives are counted from
// the entry lines the program writes on standard output.
// Counters: jobs, exchanges_run, never_ran, longest_without_run_s (from the
// start, between two runs of one exchange, or up to the end).
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/Query.h"
#include "core/storage/ScheduleEntry.h"
#include "core/storage/SettingsDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

// Fill inserts this many exchanges, and the final loop and never_ran use the same number, so the
// names must run from 0 to kExchanges - 1 without gaps.
constexpr int kExchanges = 200;

// The number is padded with zeros to three digits: 7 gives "Узел 007". The pattern in
// BM_ScheduleProgram captures these digits and toInt turns "007" back into 7, so the name and the
// pattern must change together.
QString NameOf(int n)
{
    return QStringLiteral("Узел %1").arg(n, 3, 10, QLatin1Char('0'));
}

// Prepares the database before the program is started on it. All inserts share one transaction,
// which takes effect only with the Commit after the loop.
void Fill(const QString& home)
{
    TSettingsDatabase db(home + QStringLiteral("/bases.db"));
    db.Open();
    db.Upgrade();
    TTransaction transaction(db);
    for (int n = 0; n < kExchanges; ++n) {
        ExchangeSettings s = NewExchangeSettings();
        s.Name = NameOf(n);
        s.AutoExchange = 1;
        // A last receive one day back makes an entry with a one-minute interval overdue from the
        // program's first look at the schedule.
        s.LastDoRead = TMoment::FromDateTime(QDateTime::currentDateTime().addDays(-1));
        ScheduleEntry e;
        // The exchange goes in first, because the entry refers to it by the id that the insert
        // returns.
        e.Base_id = InsertExchange(db, s);
        e.Day = 8;
        e.Interval = 1;
        e.TimeBorder = e.MergeRC = e.PrecTime = QStringLiteral("n");
        InsertScheduleEntry(db, e);
    }
    transaction.Commit();
}

void BM_ScheduleProgram(benchmark::State& state)
{
    const qint64 runMs = state.range(0) * 1000;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home"));
        const QString runtime = dir.filePath(QStringLiteral("run"));
        QDir().mkpath(home);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        Fill(home);
        TProgramSettings settings;
        settings.SetAutoOff(false);
        settings.SetBlockMultiTask(true);
        if (!settings.Write(home + QStringLiteral("/Quorvandel.ini"))) {
            state.SkipWithError("the settings file could not be written");
            return;
        }

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVANDEL_HOME"), home);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("XDG_SESSION_ID"), QStringLiteral("schedule-bench"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DISPLAY"), QString());
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString());
        // The machine's units and autostart entries are not the benchmark's.
        environment.insert(QStringLiteral("QUORVANDEL_SYSTEMD_DIR"), dir.filePath(QStringLiteral("no-systemd")));
        environment.insert(QStringLiteral("QUORVANDEL_AUTOSTART_DIR"), dir.filePath(QStringLiteral("autostart")));
        environment.insert(QStringLiteral("QUORVANDEL_SYSTEMCTL"), QStringLiteral("true"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvandel"), {});
        if (!program.waitForStarted(10000)) {
            state.SkipWithError("the program did not start");
            return;
        }
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        QHash<int, qint64> lastRun;
        QList<qint64> runs;
        qint64 longestWithout = 0;
        const QRegularExpression entry(QStringLiteral("\\[Узел (\\d+)\\] - Вход в процесс загрузки"));
        while (clock.elapsed() < runMs) {
            program.waitForReadyRead(100);
            output += program.readAll();
            qsizetype end;
            while ((end = output.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(output.left(end));
                output.remove(0, end + 1);
                const QRegularExpressionMatch match = entry.match(line);
                if (!match.hasMatch())
                    continue;
                const int n = match.captured(1).toInt();
                const qint64 at = clock.elapsed();
                longestWithout = std::max(longestWithout, at - lastRun.value(n, 0));
                lastRun[n] = at;
                runs << at;
            }
        }
        program.terminate();
        if (!program.waitForFinished(60000))
            program.kill();
        program.waitForFinished(10000);
        for (int n = 0; n < kExchanges; ++n)
            longestWithout = std::max(longestWithout, runMs - lastRun.value(n, 0));
        state.counters["jobs"] = double(runs.size());
        state.counters["exchanges_run"] = double(lastRun.size());
        state.counters["never_ran"] = double(kExchanges - lastRun.size());
        state.counters["longest_without_run_s"] = double(longestWithout) / 1000.0;
    }
}
// Seconds the program runs.
BENCHMARK(BM_ScheduleProgram)->ArgName("seconds")->Arg(400)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before the benchmarks run, since applicationDirPath
    // depends on it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
