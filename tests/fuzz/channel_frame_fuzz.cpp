// A frame on the command channel from another process of the same user: a
// frame that decodes must encode back to the same bytes.
#include "FuzzSupport.h"
#include "core/program/ChannelMessage.h"
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray frame = FuzzBytes(data, size);
    if (const std::optional<TChannelMessage> message = DecodeChannelFrame(frame)) {
        if (EncodeChannelFrame(*message) != frame)
            std::abort();
        RefusalText(TChannelAnswer::NoSuchExchange, *message);
    }
    return 0;
}
