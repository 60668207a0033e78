#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The UI tests build windows on a QApplication; every other test program runs
// on a QCoreApplication, as the service mode does, so that nothing of the
// core leans on widgets unseen.
#ifdef QUORVANDEL_TEST_WIDGETS
#include <QApplication>
using TTestApplication = QApplication;
#else
#include <QCoreApplication>
using TTestApplication = QCoreApplication;
#endif

namespace {

// Saving the program settings also writes the autostart state: no test, and
// no program a test starts, may reach the machine's own systemd units, the
// user's desktop autostart or the user's configuration. A unit folder that does not exist means no rights.
void KeepAutostartAway(const QTemporaryDir& folder)
{
    const auto redirect = [&folder](const char* name, const char* leaf) {
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, QFile::encodeName(folder.filePath(QString::fromLatin1(leaf))));
    };
    redirect("QUORVANDEL_SYSTEMD_DIR", "no-systemd");
    redirect("QUORVANDEL_SYSTEMCTL", "no-systemctl");
    redirect("QUORVANDEL_AUTOSTART_DIR", "autostart");
    // An attached window keeps its placement in the user's configuration,
    // which the desktop session may name: always the test's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
}

} // namespace

// Every test program gets an application object: SQL drivers, sockets, local
// servers and the offscreen widgets all expect one.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir autostartFolder;
    KeepAutostartAway(autostartFolder);
    TTestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
