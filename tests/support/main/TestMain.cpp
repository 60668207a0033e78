#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define QUORVANDEL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVANDEL_TSAN 1
#endif
#endif

namespace {

// Saving the program settings also writes the autostart state: no test, and
// no program a test starts, may reach the machine's own systemd units or the
// user's desktop autostart. A unit folder that does not exist means no rights.
void KeepAutostartAway(const QTemporaryDir& folder)
{
    const auto redirect = [&folder](const char* name, const char* leaf) {
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, QFile::encodeName(folder.filePath(QString::fromLatin1(leaf))));
    };
    redirect("QUORVANDEL_SYSTEMD_DIR", "no-systemd");
    redirect("QUORVANDEL_SYSTEMCTL", "no-systemctl");
    redirect("QUORVANDEL_AUTOSTART_DIR", "autostart");
}

#ifdef QUORVANDEL_TSAN
// The programs a test starts (quorvandel, onec-sim and what they start) write
// their ThreadSanitizer reports into a folder of this test process, so that a
// race in a child fails the test even where the test does not look at the
// child's exit status or kills it. This process has read its own options
// already; only the children see the changed log_path.
void SendChildRaceReportsTo(const QTemporaryDir& folder)
{
    QByteArray options = qgetenv("TSAN_OPTIONS");
    options += ":log_path=" + QFile::encodeName(folder.filePath(QStringLiteral("tsan")));
    qputenv("TSAN_OPTIONS", options);
}

// Prints each child's report and says whether there was any.
bool ChildRaceReportsFound(const QTemporaryDir& folder)
{
    bool found = false;
    for (const QFileInfo& report : QDir(folder.path()).entryInfoList({QStringLiteral("tsan.*")}, QDir::Files)) {
        QFile file(report.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        std::fprintf(stderr, "ThreadSanitizer report of a child process (%s):\n%s\n",
                     qPrintable(report.fileName()), file.readAll().constData());
        found = true;
    }
    return found;
}
#endif

} // namespace

// Every test program gets an application object: SQL drivers, sockets, local
// servers and the offscreen widgets all expect one.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir autostartFolder;
    KeepAutostartAway(autostartFolder);
#ifdef QUORVANDEL_TSAN
    const QTemporaryDir childReports;
    SendChildRaceReportsTo(childReports);
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int failed = RUN_ALL_TESTS();
#ifdef QUORVANDEL_TSAN
    if (ChildRaceReportsFound(childReports))
        failed = 1;
#endif
    return failed;
}
