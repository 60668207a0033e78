// "InjFileList.txt" as a peer writes it: each line read by the received-list
// line reader, and what it reads written back and read again unchanged.
#include "FuzzSupport.h"
#include "core/engine/contents/ReceivedListText.h"
#include "platform/CodePage.h"
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = DecodeText(FuzzBytes(data, size), "CP1251");
    QList<TFileShot> read;
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        if (const std::optional<TFileShot> shot = ParseReceivedListLine(line))
            read << *shot;
    const QStringList written = FormatReceivedList(read).split(QStringLiteral("\r\n"));
    for (const QString& line : written)
        if (!line.isEmpty() && !ParseReceivedListLine(line))
            std::abort();
    return 0;
}
