#pragma once

#include <QString>
#include <QStringList>

// One reply of an FTP server: the three-digit code and its lines (a
// multi-line reply keeps every line, the code included).
struct TFtpReply {
    int code = 0;
    QStringList lines;

    bool IsPreliminary() const { return code >= 100 && code < 200; }
    bool IsCompletion() const { return code >= 200 && code < 300; }
    // The reply as one line of text, for messages.
    QString Text() const { return lines.join(QLatin1Char(' ')); }
};

// Throws the refusal as a TFtpError carrying the server's reply.
[[noreturn]] void ThrowRefused(const TFtpReply& reply);
