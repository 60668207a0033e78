#pragma once

#include <QString>

namespace testsupport {

// Points the program folder (QUORVANDEL_HOME) at a folder of the test for the
// object's life; afterwards the program folder is looked up as usual again.
class TScopedProgramFolder {
public:
    explicit TScopedProgramFolder(const QString& folder);
    ~TScopedProgramFolder();
    TScopedProgramFolder(const TScopedProgramFolder&) = delete;
    TScopedProgramFolder& operator=(const TScopedProgramFolder&) = delete;
};

} // namespace testsupport
