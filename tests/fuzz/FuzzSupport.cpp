#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <memory>

namespace {

// Never destroyed: at exit Qt's own globals go first, and a late destructor
// would touch them.
QCoreApplication* application = nullptr;
std::unique_ptr<QTemporaryDir> scratch;

void SendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a client that has already closed into an error return; otherwise
        // SIGPIPE would end the process.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// Reads until the peer closes, or gives up after a quiet second so that a
// client waiting for more can never hold the run.
template <typename OnLine>
void DrainLines(int fd, OnLine&& onLine)
{
    QByteArray pending;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The second is counted afresh for each wait, so it limits silence and not the length of
        // the whole conversation.
        if (::poll(&p, 1, 1000) <= 0)
            return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        pending.append(buffer, n);
        // One read may hold several lines or part of one. The unfinished tail stays in pending,
        // and is dropped if the peer closes before sending its newline.
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            onLine(pending.left(end).trimmed());
            pending.remove(0, end + 1);
        }
    }
}

} // namespace

void InitFuzzApplication(int* argc, char*** argv)
{
    if (!application)
        application = new QCoreApplication(*argc, *argv);
}

QString FuzzScratchFolder()
{
    if (!scratch) {
        // /dev/shm keeps the per-input files off the disk.
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        scratch = std::make_unique<QTemporaryDir>(base + QStringLiteral("/quorvandel-fuzz-XXXXXX"));
        // Exit handlers run in reverse order of registration, so the folder is removed before
        // objects registered earlier are torn down.
        std::atexit([] { scratch.reset(); });
    }
    return scratch->path();
}

QString WriteScratchFile(const QString& name, const QByteArray& data)
{
    const QString path = FuzzScratchFolder() + u'/' + name;
    // The name may contain folders, as in "infobase/usrdef/users.usr", which must exist before the
    // file is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        std::abort();
    return path;
}

namespace {

struct TListener {
    int fd = -1;
    quint16 port = 0;
};

// One listener for the whole run. A listener per input left its port held by
// the closed connections' TIME_WAIT for a minute, and hundreds of inputs a
// second used up the machine's ports: the harness aborted, and servers of
// tests running beside it could not bind.
const TListener& SharedListener()
{
    static const TListener listener = [] {
        // Non-blocking: the accepts below and in Serve never wait past their poll.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(fd, 8) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        return TListener{fd, ntohs(address.sin_port)};
    }();
    return listener;
}

} // namespace

TScriptedServer::TScriptedServer(QByteArray replies, QByteArray data)
    : replies_(std::move(replies)), data_(std::move(data))
{
    listener_ = SharedListener().fd;
    port_ = SharedListener().port;
    // A connection an earlier input's client left unaccepted is not this one's.
    for (int stale; (stale = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        ::close(stale);
    thread_ = std::thread([this] { Serve(); });
}

TScriptedServer::~TScriptedServer()
{
    thread_.join();
}

void TScriptedServer::Serve()
{
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0)
        return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    SendAll(fd, replies_);
    ::shutdown(fd, SHUT_WR);
    // SendData runs inside the callback, so later control lines wait until the data transfer has
    // ended.
    DrainLines(fd, [this](const QByteArray& line) {
        if (line.toUpper().startsWith("PORT "))
            SendData(line);
    });
    ::close(fd);
}

void TScriptedServer::SendData(const QByteArray& portCommand)
{
    const QList<QByteArray> fields = portCommand.mid(5).split(',');
    if (fields.size() != 6)
        return;
    // The last two fields are the high and low bytes of the port: "4,210" gives 4 * 256 + 210 =
    // 1234. A field that is not a number counts as 0, and the four address fields are ignored.
    const int port = fields[4].toInt() * 256 + fields[5].toInt();
    if (port <= 0 || port > 65535)
        return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    // Only the client's own listener: it named the port it listens on.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SendAll(fd, data_);
        ::shutdown(fd, SHUT_WR);
        DrainLines(fd, [](const QByteArray&) {});
    }
    if (fd >= 0)
        ::close(fd);
}
