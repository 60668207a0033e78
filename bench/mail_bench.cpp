// The mail transport against curl's POP3 on the same Dovecot mailboxes in
// the same run: the header search over 5,000 letters (RecOld 0, nothing
// matches, so every letter's headers are read), and the retrieval of one
// letter with a 100 MiB attachment, bare and as the whole receive step.
// QUORVANDEL_MAIL_BENCH_MIB sets that size.
#include "core/engine/mail/MailServer.h"
#include "core/engine/mail/MailTransport.h"
#include "core/engine/mail/Pop3Client.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "BenchJob.h"
#include "Comparison.h"
#include "NoWaitClock.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace {

quint16 FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

struct TDovecot {
    QString root;
    quint16 port = 0;
    QProcess process;

    QString Maildir() const { return root + "/Maildir"; }
    ~TDovecot()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
    }
};

QTemporaryDir* gDir = nullptr;
std::unique_ptr<TDovecot> gSearchBox;
std::unique_ptr<TDovecot> gBigBox;
qint64 gBigSize = 100ll << 20;

bool WaitForPort(quint16 port)
{
    for (int i = 0; i < 200; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

std::unique_ptr<TDovecot> StartDovecot(const QString& name, const std::function<void(const QString&)>& fill)
{
    auto box = std::make_unique<TDovecot>();
    box->root = gDir->filePath(name);
    box->port = FreePort();
    QDir().mkpath(box->Maildir() + "/new");
    fill(box->Maildir() + "/new");
    const QString script = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../tests/servers/pop3_server.py";
    box->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    box->process.start("/usr/bin/python3", {script, "--root", box->root, "--port", QString::number(box->port)});
    if (!box->process.waitForStarted() || !WaitForPort(box->port))
        return nullptr;
    // The first login indexes the mailbox; that is not what is measured.
    TMailServer server{"127.0.0.1", box->port, TMailTls::None, 0, {}, 600000, {}};
    TPop3Client client(server, "alice", "secret");
    client.Connect();
    client.MessageCount();
    client.Disconnect();
    return box;
}

void FillSearchBox(const QString& folder)
{
    for (int i = 1; i <= 5000; ++i) {
        QFile file(QStringLiteral("%1/%2.M%3P1.bench").arg(folder).arg(1700000000 + i).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("From: peer%1@example.org\r\nTo: base@example.org\r\nSubject: =?UTF-8?B?%2?=\r\n"
                                  "Date: Mon, 04 May 2026 08:%3:00 +0300\r\nMIME-Version: 1.0\r\n"
                                  "Content-Type: text/plain\r\n\r\nletter %1\r\n")
                       .arg(i)
                       .arg(QString::fromLatin1(QStringLiteral("Обмен филиала %1").arg(i).toUtf8().toBase64()))
                       .arg(i % 60, 2, 10, QChar(u'0'))
                       .toUtf8());
    }
}

// Written in slices, so the setup itself stays small in memory.
void FillBigBox(const QString& folder)
{
    QFile file(folder + "/1700000001.M1P1.bench");
    file.open(QIODevice::WriteOnly);
    file.write("From: peer@example.org\r\nTo: base@example.org\r\nSubject: AB1.zip\r\n"
               "Date: Mon, 04 May 2026 08:00:00 +0300\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n"
               "--=_b\r\nContent-Type: text/plain\r\n\r\n\r\n"
               "--=_b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; filename=\"AB1.zip\"\r\n\r\n");
    quint32 x = 2463534242u;
    QByteArray slice(57 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < gBigSize; written += slice.size()) {
        if (gBigSize - written < slice.size())
            slice.resize(gBigSize - written);
        for (char& c : slice) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        const QByteArray encoded = slice.toBase64();
        for (qsizetype i = 0; i < encoded.size(); i += 76)
            file.write(encoded.mid(i, 76) + "\r\n");
    }
    file.write("--=_b--\r\n");
}

ExchangeSettings Exchange(quint16 port)
{
    ExchangeSettings s;
    s.RecPOP = "127.0.0.1";
    s.RecPort = QString::number(port);
    s.RecLogin = "alice";
    s.RecPsw = "secret";
    s.RecTLS = "n";
    s.RecOld = 0;
    s.RecDelFile = false;
    s.RecDir = gDir->filePath("in");
    s.OneSPath = gDir->filePath("base");
    return s;
}

QString Quoted(const QString& arg)
{
    return QLatin1Char('\'') + arg + QLatin1Char('\'');
}

void Compare(benchmark::State& state, const QString& what, const QString& peerName, const TOwnRun& ours,
             const TPeerRun& peer)
{
    if (!ours.ok)
        state.SkipWithError("our run failed");
    if (!peer.ok)
        state.SkipWithError(qPrintable(peerName + QStringLiteral(" failed: ") + peer.output));
    state.SetIterationTime(ours.seconds);
    RecordComparison(what, peerName, ours, peer);
}

// The header search: our receive step finds nothing, so it reads the headers
// of all 5,000 letters; curl asks TOP of each over one connection.
void BM_Search(benchmark::State& state)
{
    TBenchJob job;
    ExchangeSettings s = Exchange(gSearchBox->port);
    s.RecHeader = "no letter has this subject";
    const QString config = gDir->filePath("curl-search.cfg");
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    for (int i = 5000; i >= 1; --i)
        file.write(QStringLiteral("%3url = \"pop3://alice:secret@127.0.0.1:%1/\"\nrequest = \"TOP %2 0\"\n"
                                  "output = \"/dev/null\"\nsilent\n")
                       .arg(gSearchBox->port)
                       .arg(i)
                       .arg(i == 5000 ? "" : "next\n")
                       .toUtf8());
    file.close();
    int run = 0;
    for (auto _ : state) {
        TOwnRun ours;
        TPeerRun curl;
        TakeTurns(
            run++, [&] { ours = MeasureOwn([&] { return !MailReceive(job, s, {""}).EndsJob; }); },
            [&] { curl = RunPeer("curl", {"-K", config}); });
        Compare(state, QStringLiteral("POP3 search of 5000 letters"), QStringLiteral("curl"), ours, curl);
    }
}

// A bare RETR of the big letter into a file, on both sides.
void BM_Retrieve(benchmark::State& state)
{
    const QString url = QStringLiteral("pop3://alice:secret@127.0.0.1:%1/1").arg(gBigBox->port);
    int run = 0;
    for (auto _ : state) {
        TOwnRun ours;
        TPeerRun curl;
        TakeTurns(
            run++,
            [&] {
                ours = MeasureOwn([&] {
                    TPop3Client client({"127.0.0.1", gBigBox->port, TMailTls::None, 0, {}, 60000, {}}, "alice", "secret");
                    client.Connect();
                    QFile out(gDir->filePath("retr-ours.eml"));
                    out.open(QIODevice::WriteOnly);
                    const bool ok = client.Retrieve(1, out);
                    out.close();
                    client.Disconnect();
                    return ok;
                });
            },
            [&] { curl = RunPeer("curl", {"-s", "-o", gDir->filePath("retr-curl.eml"), url}); });
        Compare(state, QStringLiteral("POP3 RETR %1 MiB letter").arg(gBigSize >> 20), QStringLiteral("curl"), ours, curl);
    }
    state.SetBytesProcessed(state.iterations() * gBigSize);
}

// The whole receive: ours finds the letter, retrieves it, decodes the
// attachment and saves it durably; the peer retrieves it with curl, cuts the
// attachment's base64 out of the letter, decodes it and syncs the file.
void BM_Receive(benchmark::State& state)
{
    TBenchJob job;
    ExchangeSettings s = Exchange(gBigBox->port);
    s.RecHeader = "AB1.zip";
    const QString peerFile = gDir->filePath("AB1-curl.zip");
    const QString pipeline =
        QStringLiteral("curl -s 'pop3://alice:secret@127.0.0.1:%1/1'"
                       " | awk 'body && /^--=_b--/ {exit} body {print}"
                       " /^Content-Disposition: attachment/ {head=1} head && /^\\r?$/ {body=1}'"
                       " | base64 -d -i > %2 && sync %2")
            .arg(gBigBox->port)
            .arg(Quoted(peerFile));
    int run = 0;
    for (auto _ : state) {
        TOwnRun ours;
        TPeerRun peer;
        TakeTurns(
            run++,
            [&] { ours = MeasureOwn([&] { return QFileInfo(MailReceive(job, s, {""}).ExchangeFile).size() == gBigSize; }); },
            [&] { peer = RunPeerShell(pipeline); });
        if (QFileInfo(peerFile).size() != gBigSize)
            state.SkipWithError("the peer's attachment is not whole");
        Compare(state, QStringLiteral("POP3 receive of a %1 MiB attachment").arg(gBigSize >> 20),
                QStringLiteral("curl+base64"), ours, peer);
    }
    state.SetBytesProcessed(state.iterations() * gBigSize);
}

BENCHMARK(BM_Search)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Retrieve)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receive)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const QByteArray mib = qgetenv("QUORVANDEL_MAIL_BENCH_MIB"); !mib.isEmpty())
        gBigSize = mib.toLongLong() << 20;
    QTemporaryDir dir;
    gDir = &dir;
    // Dovecot reads the mailboxes as its own user when run as root.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    qputenv("QUORVANDEL_HOME", dir.filePath("home").toUtf8());
    QDir().mkpath(dir.filePath("in"));
    TNoWaitClock clock;
    SetClock(&clock);

    gSearchBox = StartDovecot("search", FillSearchBox);
    gBigBox = StartDovecot("big", FillBigBox);
    if (!gSearchBox || !gBigBox) {
        std::fprintf(stderr, "Dovecot could not be started\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    PrintComparisons();
    gSearchBox.reset();
    gBigBox.reset();
    SetClock(nullptr);
    return 0;
}
