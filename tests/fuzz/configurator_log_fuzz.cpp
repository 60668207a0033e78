// The Configurator's log: error entries of each variant and the codes a
// receive with several codes did not load.
#include "FuzzSupport.h"
#include "core/engine/configurator/ConfiguratorLog.h"
#include "core/engine/jobs/LoadedCodes.h"
#include "platform/CodePage.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = DecodeText(FuzzBytes(data, size), "CP1251");
    for (TConfiguratorVariant variant :
         {TConfiguratorVariant::Receive, TConfiguratorVariant::Send, TConfiguratorVariant::Archive})
        ExtractExchangeErrors(text, variant);
    QuotedCodes(CodesNotLoaded(text, {QStringLiteral("ЦБ"), QStringLiteral("F1"), QString()}));
    return 0;
}
