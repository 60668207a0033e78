// What an SMTP server says: greeting, EHLO extensions, AUTH prompts, the
// answers to MAIL, RCPT and DATA, played by a loopback server to the real
// client; and the extension lines on their own.
#include "FuzzSupport.h"
#include "core/engine/mail/MailError.h"
#include "core/engine/mail/SmtpClient.h"
#include <QBuffer>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    InitFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzBytes(data, size);
    ParseSmtpExtensions(input.split('\n'));

    TScriptedServer server(input);
    TMailServer settings;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = server.Port();
    settings.TimeoutMs = 2000;
    TSmtpClient client(settings, true, QStringLiteral("user"), QStringLiteral("password"));
    QByteArray text("Subject: x\r\n\r\n.line\r\n");
    QBuffer letter(&text);
    letter.open(QIODevice::ReadOnly);
    try {
        client.Connect();
        client.Send(QStringLiteral("from@example.org"),
                    {QStringLiteral("to@example.org"), QStringLiteral("other@example.org")}, letter, text.size());
    } catch (const TMailError&) {
    }
    client.Disconnect();
    return 0;
}
