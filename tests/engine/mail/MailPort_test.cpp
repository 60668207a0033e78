/*
 * Proves that MailReceive and MailSend turn down a bad port text before any connection is made.
 * The tests put a live listener on a local port and hand over port texts built to be out of range,
 * empty or not numeric. They then look at the result, the job's recorded lines and whether the
 * listener was touched.
 */
#include "RecordingJob.h"

#include "core/engine/mail/MailTransport.h"
#include "core/storage/ExchangeSettings.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// A listener that would take the connection of a port that wrapped round.
struct TListener {
    // With no port given, QTcpServer lets the system choose a free one, so the cases have to ask
    // serverPort() for it afterwards.
    TListener() { EXPECT_TRUE(server.listen(QHostAddress::LocalHost)); }
    // A zero timeout polls without blocking, and no event loop is needed to notice a connection.
    // The second check catches one that was already queued.
    bool Reached() { return server.waitForNewConnection(0) || server.hasPendingConnections(); }
    QTcpServer server;
};

struct TPortCase {
    const char* name;
    QString (*text)(quint16 listening);
};

// Each entry builds its text from the listener's port. With port 40000 the first gives 105536,
// whose low 16 bits are 40000 again, so a silent cut to quint16 would land on the listener.
const TPortCase kBadPorts[] = {
    {"beyond 65535", [](quint16 p) { return QString::number(p + 65536); }},
    {"zero", [](quint16) { return QStringLiteral("0"); }},
    {"empty", [](quint16) { return QString(); }},
    {"not a number", [](quint16) { return QStringLiteral("pop3"); }},
    {"negative", [](quint16 p) { return QString::number(-int(p)); }},
};

const TMailOptions kShortWait{500};

} // namespace

TEST(MailPortTest, ReceiveRefusesAPortOutsideTheRangeInsteadOfWrappingIt)
{
    for (const TPortCase& c : kBadPorts) {
        TListener listener;
        TRecordingJob job(false);
        ExchangeSettings exchange;
        exchange.RecPOP = QStringLiteral("127.0.0.1");
        exchange.RecPort = c.text(listener.server.serverPort());
        const TReceiveResult result = MailReceive(job, exchange, {QStringLiteral("AB")}, {}, kShortWait);
        EXPECT_TRUE(result.EndsJob) << c.name;
        // The full list is compared, so a line about a successful connection, or a third line of
        // any kind, fails the case too.
        const QStringList expected{QStringLiteral("Неверный номер порта почтового сервера 127.0.0.1"),
                                   QStringLiteral("Ошибка! Невозможно подключиться к почтовому серверу.")};
        EXPECT_EQ(job.Texts(), expected) << c.name;
        EXPECT_EQ(job.ErrorTexts(), expected) << c.name;
        EXPECT_FALSE(listener.Reached()) << c.name;
    }
}

TEST(MailPortTest, SendRefusesAPortOutsideTheRangeInsteadOfWrappingIt)
{
    TListener listener;
    TRecordingJob job(false);
    ExchangeSettings exchange;
    exchange.SendSMTP = QStringLiteral("127.0.0.1");
    exchange.SendPort = QString::number(listener.server.serverPort() + 65536);
    // Filled by the callback that MailSend runs for a delivered code; it has to stay empty here.
    QStringList delivered;
    const TSendResult result = MailSend(
        job, exchange, {QStringLiteral("AB")}, {}, [&](const QString& code) { delivered << code; }, kShortWait);
    EXPECT_TRUE(result.EndsJob);
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_TRUE(job.HasError(QStringLiteral("Неверный номер порта почтового сервера 127.0.0.1")));
    EXPECT_FALSE(listener.Reached());
}
