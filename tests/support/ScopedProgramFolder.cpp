/*
 * Both ends change the environment variable before they call ResetProgramFolder; the destructor
 * unsets it whatever it held before.
 */
#include "ScopedProgramFolder.h"

#include "platform/ProgramFolder.h"

namespace testsupport {

TScopedProgramFolder::TScopedProgramFolder(const QString& folder)
{
    qputenv("QUORVANDEL_HOME", folder.toUtf8());
    ResetProgramFolder();
}

TScopedProgramFolder::~TScopedProgramFolder()
{
    qunsetenv("QUORVANDEL_HOME");
    ResetProgramFolder();
}

} // namespace testsupport
