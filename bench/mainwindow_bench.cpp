// The main window under load: 1,000 exchanges, 200 archive tasks and 100
// group actions, the status timer running, and a history fed at 1,000 lines
// a second. Reports the longest stall of the event loop, the median refresh
// of the exchange list and the memory before and after the pane's bound is
// reached. QUORVANDEL_BENCH_LINES sets the number of lines (100,000).
// Besides: the lock password check, which runs on the main thread when the
// prompt is confirmed, and hiding and showing the window (tray, lock) with a
// full history pane.
#include "LoopStall.h"
#include "core/engine/history/History.h"
#include "core/engine/jobs/RunLists.h"
#include "core/program/TAppCore.h"
#include "core/session/LocalSession.h"
#include "core/storage/ArchiveTask.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/GroupAction.h"
#include "core/storage/ProgramSettings.h"
#include "core/storage/Query.h"
#include "core/storage/SettingsDatabase.h"
#include "platform/ProgramFolder.h"
#include "ui/history/THistoryPane.h"
#include "ui/main/TMainForm.h"
#include "ui/tray/TTrayIcon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

double ResidentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

void FillDatabase(TSettingsDatabase& db)
{
    TTransaction transaction(db);
    for (int i = 0; i < 1000; ++i) {
        ExchangeSettings s = NewExchangeSettings();
        s.Name = QStringLiteral("Обмен %1").arg(i, 4, 10, QLatin1Char('0'));
        s.OneSPath = QStringLiteral("/srv/1c/base%1").arg(i);
        InsertExchange(db, s);
    }
    for (int i = 0; i < 200; ++i) {
        ArchiveTask t;
        t.Name = QStringLiteral("Архив %1").arg(i, 3, 10, QLatin1Char('0'));
        t.OneSPath = QStringLiteral("/srv/1c/base%1").arg(i);
        InsertArchiveTask(db, t);
    }
    for (int i = 0; i < 100; ++i) {
        GroupAction g;
        g.name = QStringLiteral("Группа %1").arg(i, 3, 10, QLatin1Char('0'));
        InsertGroupAction(db, g);
    }
    transaction.Commit();
}

struct TWindowHome {
    QTemporaryDir folder;
    std::unique_ptr<TAppCore> core;
    std::unique_ptr<TLocalSession> session;
    std::unique_ptr<TMainForm> form;

    TWindowHome()
    {
        qputenv("QUORVANDEL_HOME", QFile::encodeName(folder.path()));
        ResetProgramFolder();
        core = std::make_unique<TAppCore>();
        core->Create();
        core->ReadSettings();
        FillDatabase(core->Database());
        session = std::make_unique<TLocalSession>(*core);
        form = std::make_unique<TMainForm>(*session);
        form->show();
        QApplication::processEvents();
        // Jobs running on some rows, so the status display has work to do.
        core->RunLists().RecRunList = {500, 3};
        core->RunLists().SendRunList = {999};
        core->RunLists().ArcRunList = {150};
    }
};

void BM_RefreshExchangeList(benchmark::State& state)
{
    TWindowHome home;
    for (auto _ : state)
        home.form->RefreshExchangeList();
}
BENCHMARK(BM_RefreshExchangeList)->Unit(benchmark::kMillisecond);

void BM_StatusDisplay(benchmark::State& state)
{
    TWindowHome home;
    for (auto _ : state)
        home.form->UpdateStatus();
}
BENCHMARK(BM_StatusDisplay)->Unit(benchmark::kMicrosecond);

void BM_HistoryFeed(benchmark::State& state)
{
    const int lines = qEnvironmentVariableIsSet("QUORVANDEL_BENCH_LINES")
                          ? qEnvironmentVariableIntValue("QUORVANDEL_BENCH_LINES")
                          : 100000;
    for (auto _ : state) {
        TWindowHome home;
        THistory& history = home.core->History();
        int fed = 0;
        double megabytesAtBound = 0, megabytesAtTwiceBound = 0;
        QList<double> refreshMs;

        TLoopStallProbe probe;
        // Ten lines every 10 ms, one error in ten, as a busy job writes them.
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        feeder.setInterval(10);
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            for (int i = 0; i < 10 && fed < lines; ++i, ++fed)
                history.ShowJobLine(QStringLiteral("09:00:05 [Обмен %1] - Получено письмо с архивом обмена, строка %2")
                                        .arg(fed % 1000)
                                        .arg(fed),
                                    fed % 10 == 0, {}, {});
            if (fed == THistoryPane::HistoryPaneLines + 1000)
                megabytesAtBound = ResidentMegabytes();
            if (fed == 2 * THistoryPane::HistoryPaneLines + 1000)
                megabytesAtTwiceBound = ResidentMegabytes();
            if (fed % 1000 == 0) {
                QElapsedTimer refresh;
                refresh.start();
                home.form->RefreshExchangeList();
                refreshMs << double(refresh.nsecsElapsed()) / 1e6;
            }
            if (fed >= lines)
                QCoreApplication::exit(0);
        });
        probe.Start();
        feeder.start();
        QCoreApplication::exec();
        home.form->HistoryPane().Flush();

        std::sort(refreshMs.begin(), refreshMs.end());
        state.counters["longest_stall_ms"] = double(probe.LongestMs());
        state.counters["median_refresh_ms"] = refreshMs.isEmpty() ? 0 : refreshMs[refreshMs.size() / 2];
        state.counters["rss_at_bound_MB"] = megabytesAtBound;
        state.counters["rss_at_2x_bound_MB"] = megabytesAtTwiceBound;
        state.counters["rss_at_end_MB"] = ResidentMegabytes();
        state.counters["pane_lines"] = double(home.form->HistoryPane().Lines().size());
    }
}
BENCHMARK(BM_HistoryFeed)->Iterations(1)->Unit(benchmark::kSecond);

// The PBKDF2 check of a typed lock password: the event loop waits this long
// after "Ок" of the password prompt.
void BM_UnlockPasswordCheck(benchmark::State& state)
{
    TProgramSettings settings;
    settings.SetBlockPassword(QStringLiteral("Кладовая#7"));
    for (auto _ : state)
        benchmark::DoNotOptimize(settings.CheckBlockPassword(QStringLiteral("кладовая#7")));
}
BENCHMARK(BM_UnlockPasswordCheck)->Unit(benchmark::kMillisecond);

// Hiding the window into the tray and showing it again, with the history
// pane at its bound and the lists full.
void BM_HideAndShowWithFullPane(benchmark::State& state)
{
    TWindowHome home;
    home.form->Tray().SetTrayProbe([] { return true; });
    home.form->Tray().SetTrayIcon(TTrayOperation::Add);
    THistory& history = home.core->History();
    for (int i = 0; i < THistoryPane::HistoryPaneLines; ++i)
        history.ShowJobLine(QStringLiteral("09:00:05[Обмен %1] - Получено письмо с архивом обмена").arg(i % 1000),
                            i % 10 == 0, {}, {});
    home.form->HistoryPane().Flush();
    QApplication::processEvents();
    for (auto _ : state) {
        home.form->HideWindow();
        QApplication::processEvents();
        home.form->ShowWindow();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_HideAndShowWithFullPane)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
