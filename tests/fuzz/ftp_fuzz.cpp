// What an FTP server says: replies (multi-line ones too) to the login, the
// feature list, MLST/SIZE, listings and a download, played by a loopback
// server to the real client. The input is the control stream, then after a
// NUL "DATA" NUL marker what the data connection carries.
#include "FuzzSupport.h"
#include "core/engine/ftp/FtpClient.h"
#include "core/engine/ftp/FtpDataChannel.h"
#include "core/engine/ftp/FtpError.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzBytes(data, size);
    static const QByteArray marker("\0DATA\0", 6);
    const qsizetype split = input.indexOf(marker);
    const QByteArray control = split < 0 ? input : input.left(split);
    const QByteArray transfer = split < 0 ? QByteArray() : input.mid(split + marker.size());

    ParsePasvPort(QString::fromLatin1(control.left(300)));
    ParseEpsvPort(QString::fromLatin1(control.left(300)));

    TScriptedServer server(control, transfer);
    TFtpSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.Port();
    settings.user = QStringLiteral("user");
    settings.password = QStringLiteral("password");
    // Active mode: the data connection comes from the loopback server to the
    // client's own listener, never to a port the input names.
    settings.passive = false;
    settings.connectTimeoutMs = 2000;
    settings.readTimeoutMs = 300;
    TFtpClient client(settings);
    try {
        client.Connect();
        client.FindFile(QStringLiteral("ЦБ1.zip"));
        client.List(QStringLiteral("/in"));
        client.Download(QStringLiteral("ЦБ1.zip"), FuzzScratchFolder() + QStringLiteral("/download.zip"));
        client.Delete(QStringLiteral("ЦБ1.zip"));
    } catch (const TFtpError&) {
    }
    client.Disconnect();
    return 0;
}
