#pragma once

#include "FtpServers.h"

#include "core/engine/ftp/FtpSettings.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QThread>

// Settings for a server on 127.0.0.1 with short time-outs, so a fault shows
// within about a second instead of hanging the test.
inline TFtpSettings LoopbackSettings(int port, bool passive, const QString& user = QStringLiteral("user"),
                                     const QString& password = QStringLiteral("secret"))
{
    TFtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.user = user;
    s.password = password;
    s.passive = passive;
    s.connectTimeoutMs = 3000;
    s.readTimeoutMs = 1000;
    return s;
}

// Bytes that ASCII mode or a lost byte would change: every byte value, line
// ends of every kind, over several transfer chunks.
inline QByteArray BinaryPayload(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(i % 97 == 0 ? '\r' : i % 89 == 0 ? '\n' : x & 0xff);
    }
    return data;
}

// The commands a recording proxy received, once it has seen QUIT (at most
// 5 s): the client closes right after sending it, so the proxy may still be
// reading it when Disconnect() returns.
inline QStringList CommandsThroughQuit(const testsupport::TRecordingFtpProxy& proxy)
{
    const QDeadlineTimer deadline(5000);
    QStringList commands = proxy.Commands();
    while ((commands.isEmpty() || commands.last() != QLatin1String("QUIT")) && !deadline.hasExpired()) {
        QThread::msleep(10);
        commands = proxy.Commands();
    }
    return commands;
}
