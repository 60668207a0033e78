// "usrdef/users.usr" of an infobase: the user names it lists.
#include "FuzzSupport.h"
#include "core/engine/infobase/InfobaseUsers.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader is given only the infobase folder, so the input has to lie at usrdef/users.usr
    // below it; the names read are ignored.
    WriteScratchFile(QStringLiteral("infobase/usrdef/users.usr"), FuzzBytes(data, size));
    ReadInfobaseUsers(FuzzScratchFolder() + QStringLiteral("/infobase"), "CP1251");
    return 0;
}
