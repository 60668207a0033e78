#include "platform/ServiceNotify.h"

#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QByteArray& SocketPath()
{
    static QByteArray path;
    return path;
}

// A socket descriptor closed however the send ends.
class TDatagramSocket {
public:
    TDatagramSocket() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~TDatagramSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TDatagramSocket(const TDatagramSocket&) = delete;
    TDatagramSocket& operator=(const TDatagramSocket&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

void TakeServiceNotifySocket()
{
    SocketPath() = qgetenv("NOTIFY_SOCKET");
    ::unsetenv("NOTIFY_SOCKET");
}

bool NotifyServiceManager(const QByteArray& state)
{
    const QByteArray& path = SocketPath();
    // A path or, after "@", a name in the abstract namespace.
    if (path.isEmpty() || (path[0] != '/' && path[0] != '@') || size_t(path.size()) >= sizeof(sockaddr_un::sun_path))
        return false;
    TDatagramSocket socket;
    if (socket.Fd() < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    const ssize_t sent = ::sendto(socket.Fd(), state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    return sent == state.size();
}
