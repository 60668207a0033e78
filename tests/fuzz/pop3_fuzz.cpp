// What a POP3 server says: greeting, login, STAT, LIST, TOP, RETR with its
// dot-stuffing, DELE, played by a loopback server to the real client.
#include "FuzzSupport.h"
#include "core/engine/mail/MailError.h"
#include "core/engine/mail/Pop3Client.h"
#include <QBuffer>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TScriptedServer server(FuzzBytes(data, size));
    TMailServer settings;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = server.Port();
    settings.TimeoutMs = 2000;
    TPop3Client client(settings, QStringLiteral("user"), QStringLiteral("password"));
    try {
        client.Connect();
        const int count = client.MessageCount();
        for (int i = 1; i <= count && i <= 3; ++i) {
            client.Size(i);
            client.Headers(i);
            QBuffer letter;
            letter.open(QIODevice::WriteOnly);
            client.Retrieve(i, letter, [](qint64 total) {
                if (total > (1 << 20))
                    throw TMailError(QStringLiteral("too big"));
            });
            client.Delete(i);
        }
    } catch (const TMailError&) {
    }
    client.Disconnect();
    return 0;
}
