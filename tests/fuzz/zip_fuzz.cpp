// An archive a peer sent: central directory, local headers, entry names in
// either encoding, the first entry's date, extraction with its limits.
#include "FuzzSupport.h"
#include "core/engine/zip/FirstEntryDate.h"
#include "core/engine/zip/ZipArchive.h"
#include <QBuffer>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = WriteScratchFile(QStringLiteral("peer.zip"), FuzzBytes(data, size));
    ReadFirstEntryDate(path);
    ReadLocalEntryNames(path);
    TZipArchive zip;
    zip.SetLegacyNameCodePage("CP866");
    // Small bounds keep each run short; the checks are the same.
    TZipArchive::TLimits limits;
    limits.maxMemoryEntry = 1 << 20;
    limits.maxFileEntry = 1 << 20;
    zip.SetLimits(limits);
    if (!zip.Open(path, TZipArchive::TMode::Read, "secret"))
        return 0;
    const QList<TZipEntry> entries = zip.Entries();
    zip.FindByMask(QStringLiteral("*.zip"));
    for (int i = 0; i < entries.size() && i < 16; ++i) {
        QByteArray bytes;
        zip.ExtractToMemory(entries[i], bytes);
    }
    return 0;
}
