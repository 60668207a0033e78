// "1Cv77Dld.id" of an archive: the fields the 1C exchange subject is made of.
#include "FuzzSupport.h"
#include "core/engine/mail/MailSubject.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OneCFormatSubjectOfId(FuzzBytes(data, size), "CP1251");
    return 0;
}
