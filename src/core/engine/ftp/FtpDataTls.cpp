#include "core/engine/ftp/FtpDataTls.h"

#include "core/engine/ftp/FtpError.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Records are gathered into sends of this size, and received ones read in
// runs of it: a system call for each 16 KiB record cost a fifth of an
// upload's processor time (measured against vsftpd).
constexpr int kSocketRunSize = 256 << 10;

// OpenSSL's own socket BIO writes with write(): a server that has gone would
// raise SIGPIPE, which ends the program. This one sends with MSG_NOSIGNAL.
int DescriptorOf(BIO* bio)
{
    return int(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int SocketWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t sent = ::send(DescriptorOf(bio), data, size_t(size), MSG_NOSIGNAL);
        if (sent >= 0)
            return int(sent);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(bio);
        return -1;
    }
}

int SocketRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t got = ::recv(DescriptorOf(bio), buffer, size_t(size), 0);
        if (got == 0)
            BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
        if (got >= 0)
            return int(got);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(bio);
        return -1;
    }
}

long SocketControl(BIO* bio, int command, long, void*)
{
    // The kernel sends at once, so a flush has nothing to do; the end of the
    // stream tells a closed connection from a would-block.
    if (command == BIO_CTRL_FLUSH)
        return 1;
    if (command == BIO_CTRL_EOF)
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    return 0;
}

int SocketCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

struct TBioMethodFree {
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};
struct TSslSessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};

const BIO_METHOD* SocketMethod()
{
    static const std::unique_ptr<BIO_METHOD, TBioMethodFree> method = [] {
        std::unique_ptr<BIO_METHOD, TBioMethodFree> made(
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "FTP data socket"));
        if (made
            && !(BIO_meth_set_write(made.get(), SocketWrite) && BIO_meth_set_read(made.get(), SocketRead)
                 && BIO_meth_set_ctrl(made.get(), SocketControl) && BIO_meth_set_create(made.get(), SocketCreate)))
            made.reset();
        return made;
    }();
    return method.get();
}

// OpenSSL's reason for the last failure, when it has one.
QString LibraryReason()
{
    const unsigned long error = ERR_peek_last_error();
    if (error == 0)
        return {};
    const char* reason = ERR_reason_error_string(error);
    return reason ? QString::fromUtf8(reason) : QStringLiteral("код OpenSSL %1").arg(error);
}

// Why a call failed with `error`; `savedErrno` is errno just after the call.
QString FailureReason(SSL* ssl, int error, int savedErrno)
{
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK)
        return QString::fromUtf8(X509_verify_cert_error_string(verified));
    const QString library = LibraryReason();
    if (!library.isEmpty())
        return library;
    if (error == SSL_ERROR_SYSCALL && savedErrno != 0)
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    return QStringLiteral("FTP-сервер закрыл соединение");
}

[[noreturn]] void ThrowHandshakeFailure(const QString& why)
{
    throw TFtpError(QStringLiteral("Не удалось установить защищённое соединение TLS (канал данных FTP): %1").arg(why));
}

[[noreturn]] void ThrowChannelFailure(const QString& why)
{
    throw TFtpError(QStringLiteral("Ошибка канала данных FTP: %1").arg(why));
}

int Clamped(qint64 size)
{
    return int(qMin<qint64>(size, INT_MAX));
}

} // namespace

TFtpDataTlsContext::TFtpDataTlsContext(const QList<QSslCertificate>& roots, const QString& peerName)
    : context_(SSL_CTX_new(TLS_client_method())), peerName_(peerName)
{
    if (!context_ || !SocketMethod())
        ThrowHandshakeFailure(LibraryReason());
    SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    // A write returns after each record, so that the transfer's pace counts
    // the file as it goes rather than a piece at a time.
    SSL_CTX_set_mode(context_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Each data connection resumes the control connection's session; their
    // own sessions are of no further use.
    SSL_CTX_set_session_cache_mode(context_.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_read_ahead(context_.get(), 1);
    SSL_CTX_set_default_read_buffer_len(context_.get(), kSocketRunSize);
    X509_STORE* store = SSL_CTX_get_cert_store(context_.get());
    for (const QSslCertificate& root : roots) {
        // Qt's OpenSSL backend holds each certificate parsed already; taking
        // it saves parsing the system's three hundred roots again (30 ms).
        if (X509* parsed = static_cast<X509*>(root.handle())) {
            X509_STORE_add_cert(store, parsed);
            continue;
        }
        const QByteArray der = root.toDer();
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
        if (X509* certificate = d2i_X509(nullptr, &bytes, long(der.size()))) {
            X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
    }
    ERR_clear_error();
}

TFtpDataTls::TFtpDataTls(const TFtpDataTlsContext& context, int fd, const QByteArray& session, int timeoutMs,
                         Wait wait)
    : ssl_(SSL_new(context.Context())), wait_(std::move(wait)), timeoutMs_(timeoutMs)
{
    // Reads go straight to the socket, writes through a buffer in front of
    // it; the connection holds both, the socket's twice.
    BIO* socket = ssl_ ? BIO_new(SocketMethod()) : nullptr;
    BIO* buffered = socket ? BIO_new(BIO_f_buffer()) : nullptr;
    if (!buffered || BIO_set_write_buffer_size(buffered, kSocketRunSize) != 1 || !BIO_up_ref(socket)) {
        BIO_free(buffered);
        BIO_free(socket);
        ThrowHandshakeFailure(LibraryReason());
    }
    BIO_set_data(socket, reinterpret_cast<void*>(std::intptr_t(fd)));
    SSL_set_bio(ssl_.get(), socket, BIO_push(buffered, socket));

    // The certificate must name the host the control connection was made to,
    // as there; an address is matched as an address, a name as a name
    // (wildcards for a whole leftmost label only) and sent for the server to
    // choose its certificate.
    if (context.PeerName().isEmpty())
        ThrowHandshakeFailure(QStringLiteral("не задано имя сервера для проверки сертификата"));
    X509_VERIFY_PARAM* check = SSL_get0_param(ssl_.get());
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    QHostAddress address;
    bool named = false;
    if (address.setAddress(context.PeerName())) {
        address.setScopeId(QString());
        named = X509_VERIFY_PARAM_set1_ip_asc(check, address.toString().toLatin1().constData()) == 1;
    } else {
        const QByteArray ace = QUrl::toAce(context.PeerName());
        named = !ace.isEmpty() && SSL_set1_host(ssl_.get(), ace.constData()) == 1
            && SSL_set_tlsext_host_name(ssl_.get(), ace.constData()) == 1;
    }
    if (!named)
        ThrowHandshakeFailure(QStringLiteral("неверное имя сервера \"%1\"").arg(context.PeerName()));

    if (!session.isEmpty()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(session.constData());
        const std::unique_ptr<SSL_SESSION, TSslSessionFree> resumed(
            d2i_SSL_SESSION(nullptr, &bytes, long(session.size())));
        if (resumed)
            SSL_set_session(ssl_.get(), resumed.get());
    }
    ERR_clear_error();

    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int done = SSL_connect(ssl_.get());
        if (done == 1)
            return;
        const int error = SSL_get_error(ssl_.get(), done);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            ThrowHandshakeFailure(FailureReason(ssl_.get(), error, errno));
        if (deadline.hasExpired())
            ThrowHandshakeFailure(QStringLiteral("нет ответа за %1 мс").arg(timeoutMs));
        try {
            WaitFor(error, int(qMax<qint64>(1, deadline.remainingTime())));
        } catch (const TFtpError& e) {
            ThrowHandshakeFailure(e.Message());
        }
    }
}

bool TFtpDataTls::WaitFor(int error, int timeoutMs)
{
    if (error == SSL_ERROR_WANT_READ)
        wait_(POLLIN, timeoutMs);
    else if (error == SSL_ERROR_WANT_WRITE)
        wait_(POLLOUT, timeoutMs);
    else
        return false;
    return true;
}

qint64 TFtpDataTls::Read(char* buffer, qint64 size)
{
    qint64 total = 0;
    while (!ended_ && total < size) {
        ERR_clear_error();
        errno = 0;
        const int got = SSL_read(ssl_.get(), buffer + total, Clamped(size - total));
        if (got > 0) {
            total += got;
            continue;
        }
        const int error = SSL_get_error(ssl_.get(), got);
        const int savedErrno = errno;
        if (error == SSL_ERROR_ZERO_RETURN) {
            // The server's closing alert ends a download; servers that insist
            // on a clean close fail the transfer unless ours answers it. One
            // that has gone meanwhile leaves its reply to judge.
            SendClose();
            ended_ = true;
        } else if (error == SSL_ERROR_SSL
                   && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ended_ = true;
        } else if (total > 0 && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)) {
            break;
        } else if (!WaitFor(error, timeoutMs_)) {
            ThrowChannelFailure(FailureReason(ssl_.get(), error, savedErrno));
        }
    }
    return total;
}

qint64 TFtpDataTls::Write(const char* data, qint64 size)
{
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int sent = SSL_write(ssl_.get(), data, Clamped(size));
        if (sent > 0)
            return sent;
        const int error = SSL_get_error(ssl_.get(), sent);
        const int savedErrno = errno;
        if (!WaitFor(error, timeoutMs_))
            ThrowChannelFailure(FailureReason(ssl_.get(), error, savedErrno));
    }
}

bool TFtpDataTls::Flush()
{
    BIO* out = SSL_get_wbio(ssl_.get());
    for (;;) {
        if (BIO_flush(out) > 0)
            return true;
        if (!BIO_should_retry(out))
            return false;
        wait_(POLLOUT, timeoutMs_);
    }
}

bool TFtpDataTls::SendClose()
{
    for (;;) {
        ERR_clear_error();
        const int done = SSL_shutdown(ssl_.get());
        if (done >= 0)
            return Flush();
        if (!WaitFor(SSL_get_error(ssl_.get(), done), timeoutMs_))
            return false;
    }
}

qint64 TFtpDataTls::DropIncoming(char* buffer, qint64 size)
{
    ERR_clear_error();
    const int got = SSL_read(ssl_.get(), buffer, Clamped(size));
    if (got > 0)
        return got;
    return SSL_get_error(ssl_.get(), got) == SSL_ERROR_WANT_READ ? -1 : 0;
}
