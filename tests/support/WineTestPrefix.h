#pragma once

#include <QString>

// The Wine prefix the tests of one build share, with the stand-in of the 1C
// Configurator (1cv7s.exe, built with mingw-w64) installed in it as 1C would
// be: "drive_c/Program Files/1Cv77/BIN/1cv7s.exe". Wine takes some 12 s to
// make a prefix, so the first test that asks makes it (under a lock, as
// tests run side by side) and the others find it ready.
namespace testsupport {

// Empty when Wine and the Windows programs are there, else why not.
QString MissingWine();

// Skips the test (fails it with CI=true) without Wine.
#define REQUIRE_WINE()                                                                \
    do {                                                                              \
        const QString why_ = ::testsupport::MissingWine();                            \
        if (!why_.isEmpty()) {                                                        \
            if (::testsupport::OnCi()) FAIL() << why_.toStdString();                  \
            else GTEST_SKIP() << why_.toStdString();                                  \
        }                                                                             \
    } while (0)

// The booted prefix; empty (with a test failure) when it cannot be made.
QString WineTestPrefix();
// The stand-in's path inside the prefix.
QString WineStandInPath();

} // namespace testsupport
