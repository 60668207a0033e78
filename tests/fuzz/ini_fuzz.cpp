// A settings file in the private-profile format: read, looked up, changed
// and written out again.
#include "FuzzSupport.h"
#include "core/storage/IniFile.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each input reuses the one file name, and the write truncates it, so nothing of the previous
    // input remains.
    const QString path = WriteScratchFile(QStringLiteral("settings.ini"), FuzzBytes(data, size));
    TIniFile ini;
    if (ini.Load(path) != TIniFile::TLoad::Read)
        return 0;
    ini.Value(QStringLiteral("Main"), QStringLiteral("CodePage"));
    // Looks up each key the parser itself returned, so odd or repeated names from the input reach
    // Value too.
    for (const auto& [key, value] : ini.Entries(QStringLiteral("Main")))
        ini.Value(QStringLiteral("Main"), key);
    ini.SetValue(QStringLiteral("Main"), QStringLiteral("LastRun"), QStringLiteral("\"x\""));
    ini.SetValue(QStringLiteral("Новый"), QStringLiteral("Ключ"), QStringLiteral("значение"));
    TIniFile again;
    // The reparsed result is not compared with ini; this only exercises the parser on the writer's
    // own output.
    again.Parse(QString::fromUtf8(ini.ToUtf8()));
    return 0;
}
