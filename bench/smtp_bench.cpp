// The send step by mail against curl on the same Exim, in the same run: one
// letter with a 100 MiB archive attached, over STARTTLS with AUTH. Ours
// builds the letter (MIME, base64) and sends it; curl once builds the same
// letter itself (-F) and once sends a letter encoded beforehand (-T), which
// shows the cost of the sending alone. QUORVANDEL_SMTP_BENCH_MIB sets the size.
#include "core/engine/mail/MailTransport.h"
#include "core/storage/ExchangeSettings.h"
#include "core/storage/ProgramSettings.h"

#include "BenchJob.h"
#include "Comparison.h"
#include "NoWaitClock.h"
#include "RandomFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace {

const QString kUser = QStringLiteral("base@example.org");
const QString kPassword = QStringLiteral("s3cret");
const QString kRecipient = QStringLiteral("peer@example.org");

// Holds the server and everything it works on. The destructor's body runs before the members go,
// so the process is stopped before its temporary folder is removed: a polite request first, a kill
// after 5 seconds.
struct TExim {
    QTemporaryDir dir;
    quint16 port = 0;
    // In bytes: 100 shifted left by 20 bits is 104857600.
    qint64 size = 100ll << 20;
    QProcess process;
    // Letters expected in the Maildir since it was last emptied; WaitForDelivery raises it and
    // sets it back to 0.
    int delivered = 0;

    QString Path(const QString& name) const { return dir.filePath(name); }
    ~TExim()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
    }
};

std::unique_ptr<TExim> gExim;

// Port 0 lets the system choose a free port. The listener closes on return, which frees the number
// for Exim to bind.
quint16 FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The letter as the -T run sends it: the headers and the attachment in
// base64 lines, as a mail program writes it.
bool WriteEncodedLetter(const QString& archive, const QString& path)
{
    QFile in(archive);
    QFile out(path);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    out.write(QStringLiteral("From: %1\r\nTo: %2\r\nSubject: AB0.zip\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n"
                             "--=_b\r\nContent-Type: application/octet-stream; name=\"AB0.zip\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "Content-Disposition: attachment; filename=\"AB0.zip\"\r\n\r\n")
                  .arg(kUser, kRecipient)
                  .toUtf8());
    for (;;) {
        // 57 bytes become 76 base64 characters, so a slice of 57 * 1024 bytes makes exactly 1024
        // full lines. Because the slice length is also a multiple of 3, padding can appear only in
        // the last slice; another size could put "=" in the middle of the attachment.
        const QByteArray slice = in.read(57 * 1024);
        if (slice.isEmpty())
            break;
        const QByteArray encoded = slice.toBase64();
        for (qsizetype i = 0; i < encoded.size(); i += 76)
            out.write(encoded.mid(i, 76) + "\r\n");
    }
    // The line end that must stand before a boundary was already written by the loop after its
    // last base64 line.
    out.write("--=_b--\r\n");
    return true;
}

bool StartExim()
{
    gExim = std::make_unique<TExim>();
    TExim& e = *gExim;
    // The variable counts MiB: 10 gives 10485760 bytes. Unset or empty, it leaves the default.
    if (const QByteArray mib = qgetenv("QUORVANDEL_SMTP_BENCH_MIB"); !mib.isEmpty())
        e.size = mib.toLongLong() << 20;
    // Exim works as its own user when started as root.
    ::chmod(QFile::encodeName(e.dir.path()).constData(), 0755);
    // The chain stops at the first failure, and its order matters: the letter is encoded from the
    // archive, so the archive must exist first. The certificate signs itself and names the IP
    // address, so it can serve both as the server's certificate and as the CA file the two clients
    // are given.
    if (QProcess::execute(QStringLiteral("openssl"),
                          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                           "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", e.Path("key.pem"), "-out",
                           e.Path("cert.pem")})
            != 0
        || !WriteRandomFile(e.Path("AB0.zip"), e.size) || !WriteEncodedLetter(e.Path("AB0.zip"), e.Path("letter.eml")))
        return false;
    e.port = FreePort();
    // The script is found from this source file's path at compile time, so the source tree must
    // still be there when the benchmark runs.
    const QString script = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../tests/servers/smtp_exim.py";
    e.process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The size limit leaves room for base64, which makes a letter over a third larger than its
    // archive: for 100 MiB the limit is 210M.
    e.process.start("/usr/bin/python3",
                    {script, "--root", e.Path("exim"), "--port", QString::number(e.port), "--maildir",
                     e.Path("Maildir"), "--cert", e.Path("cert.pem"), "--key", e.Path("key.pem"), "--user", kUser,
                     "--password", kPassword, "--size-limit", QStringLiteral("%1M").arg((e.size >> 20) * 2 + 10)});
    if (!e.process.waitForStarted())
        return false;
    // A started process does not listen yet, so the port is tried until it accepts. Each try waits
    // at most 200 ms and then sleeps 50 ms, which gives up after some 50 seconds at the latest.
    for (int i = 0; i < 200; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, e.port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// Exim delivers each letter into the Maildir after it has accepted it; the
// next run starts only when that copy is done, and the letters go again.
bool WaitForDelivery()
{
    // Counted before waiting, and set back only on success: after a timeout the next call expects
    // the late letter as well as its own.
    ++gExim->delivered;
    const QString folder = gExim->Path("Maildir/new");
    // 1200 rounds of 50 ms allow at least a minute for a delivery.
    for (int i = 0; i < 1200; ++i) {
        const QFileInfoList letters = QDir(folder).entryInfoList(QDir::Files);
        // The letter in the Maildir is not enough: the spool must be empty too, or Exim would
        // still be busy with it while the next run is timed.
        if (letters.size() >= gExim->delivered && QDir(gExim->Path("exim/spool/input")).entryList(QDir::Files).isEmpty()) {
            for (const QFileInfo& letter : letters)
                QFile::remove(letter.filePath());
            gExim->delivered = 0;
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// The same server, login, addresses and archive that CurlCommon and the curl runs use, so that
// both sides do equal work.
ExchangeSettings Exchange()
{
    ExchangeSettings s;
    s.SendSMTP = "127.0.0.1";
    s.SendPort = QString::number(gExim->port);
    s.SendAuth = true;
    s.SendLogin = kUser;
    s.SendPsw = kPassword;
    s.SendTLS = true;
    s.SendStartTLS = "y";
    s.SendSenderEmail = kUser;
    s.SendEmail = kRecipient;
    s.SendHeader = "AB0.zip";
    s.SendFile = gExim->Path("AB0.zip");
    return s;
}

// --ssl-reqd makes curl fail rather than send without TLS. -s with -S drops the progress meter but
// keeps error messages, which RunPeer collects for the failure text.
QStringList CurlCommon()
{
    return {"-s", "-S", "--ssl-reqd", "--cacert", gExim->Path("cert.pem"), "--user", kUser + u':' + kPassword,
            "--mail-from", kUser, "--mail-rcpt", kRecipient,
            QStringLiteral("smtp://127.0.0.1:%1").arg(gExim->port)};
}

void BM_Send(benchmark::State& state)
{
    TBenchJob job;
    job.settings.SetCAFile(gExim->Path("cert.pem"));
    const ExchangeSettings exchange = Exchange();
    int run = 0;
    for (auto _ : state) {
        TOwnRun ours;
        TPeerRun built, encoded;
        // With three iterations the order is ours first, curl first, ours first.
        TakeTurns(
            run++,
            [&] {
                // With one code a letter not sent ends the job.
                ours = MeasureOwn([&] { return !MailSend(job, exchange, {""}).EndsJob; });
                // The wait stands outside MeasureOwn, so the delivery is not part of our time; the
                // curl runs below keep it out in the same way.
                if (!WaitForDelivery())
                    state.SkipWithError("Exim did not deliver our letter");
            },
            [&] {
                built = RunPeer("curl", CurlCommon() + QStringList{"-H", "Subject: AB0.zip", "-F",
                                                                   QStringLiteral("=@%1;type=application/octet-stream;"
                                                                                  "encoder=base64")
                                                                       .arg(gExim->Path("AB0.zip"))});
                if (!WaitForDelivery())
                    state.SkipWithError("Exim did not deliver curl's letter");
                encoded = RunPeer("curl", CurlCommon() + QStringList{"-T", gExim->Path("letter.eml")});
                if (!WaitForDelivery())
                    state.SkipWithError("Exim did not deliver curl's encoded letter");
            });
        if (!ours.ok)
            state.SkipWithError("our send failed");
        if (!built.ok || !encoded.ok)
            state.SkipWithError(qPrintable(QStringLiteral("curl failed: ") + built.output + encoded.output));
        // The benchmark's own figure is our time alone. Curl's times show up only in the
        // comparisons.
        state.SetIterationTime(ours.seconds);
        const QString what = QStringLiteral("SMTP send of a %1 MiB archive, STARTTLS").arg(gExim->size >> 20);
        // Both comparisons share the one run of ours, set against curl's two ways of sending.
        RecordComparison(what, QStringLiteral("curl -F"), ours, built);
        RecordComparison(what, QStringLiteral("curl -T encoded"), ours, encoded);
    }
    // Counts the archive's bytes, not the larger base64 text that goes over the wire.
    state.SetBytesProcessed(state.iterations() * gExim->size);
}

BENCHMARK(BM_Send)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TNoWaitClock clock;
    // The clock is handed over as a pointer to a local, so it is taken back with SetClock(nullptr)
    // before main returns.
    SetClock(&clock);
    if (!StartExim()) {
        std::fprintf(stderr, "Exim could not be started\n");
        return 1;
    }
    // Set before the benchmarks run, so that the program folder lies in the temporary folder and
    // not in the user's own.
    qputenv("QUORVANDEL_HOME", gExim->Path("home").toUtf8());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintComparisons();
    // Stops Exim while the application object still exists; left to itself, this global would be
    // destroyed only after main had ended.
    gExim.reset();
    SetClock(nullptr);
    return 0;
}
