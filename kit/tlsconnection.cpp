#include "tlsconnection.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QSslError>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The reasons a certificate is refused, in the words Qt uses for them (the
// user has seen these): OpenSSL's verify result to Qt's error.
QString refusalText(long result)
{
    struct Reason
    {
        long openssl;
        QSslError::SslError qt;
    };
    static const Reason reasons[] = {
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, QSslError::UnableToGetIssuerCertificate},
        {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, QSslError::UnableToDecryptCertificateSignature},
        {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, QSslError::UnableToDecodeIssuerPublicKey},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, QSslError::CertificateSignatureFailed},
        {X509_V_ERR_CERT_NOT_YET_VALID, QSslError::CertificateNotYetValid},
        {X509_V_ERR_CERT_HAS_EXPIRED, QSslError::CertificateExpired},
        {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, QSslError::InvalidNotBeforeField},
        {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, QSslError::InvalidNotAfterField},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, QSslError::SelfSignedCertificate},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, QSslError::SelfSignedCertificateInChain},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, QSslError::UnableToGetLocalIssuerCertificate},
        {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, QSslError::UnableToVerifyFirstCertificate},
        {X509_V_ERR_CERT_REVOKED, QSslError::CertificateRevoked},
        {X509_V_ERR_INVALID_CA, QSslError::InvalidCaCertificate},
        {X509_V_ERR_PATH_LENGTH_EXCEEDED, QSslError::PathLengthExceeded},
        {X509_V_ERR_INVALID_PURPOSE, QSslError::InvalidPurpose},
        {X509_V_ERR_CERT_UNTRUSTED, QSslError::CertificateUntrusted},
        {X509_V_ERR_CERT_REJECTED, QSslError::CertificateRejected},
        {X509_V_ERR_HOSTNAME_MISMATCH, QSslError::HostNameMismatch},
        {X509_V_ERR_IP_ADDRESS_MISMATCH, QSslError::HostNameMismatch},
    };
    for (const Reason &r : reasons) {
        if (r.openssl == result)
            return QSslError(r.qt).errorString();
    }
    return QString::fromUtf8(X509_verify_cert_error_string(result));
}

// OpenSSL writes to the socket without MSG_NOSIGNAL (in the handshake, in
// reads that answer the server, in writes): a server that closed must fail
// the write, not end the program. Blocked for the connection's thread
// only; the signal then stays pending there, unseen.
void blockPipeSignal()
{
    thread_local const bool blocked = [] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        return pthread_sigmask(SIG_BLOCK, &pipe, nullptr) == 0;
    }();
    Q_UNUSED(blocked)
}

// What OpenSSL's queue says about the last failure, emptied.
QString sslErrors()
{
    QStringList texts;
    while (const unsigned long e = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        texts << QString::fromUtf8(text);
    }
    return texts.join(QStringLiteral("; "));
}

} // namespace

void TlsConnection::SslFree::operator()(ssl_st *s) const
{
    SSL_free(s);
}

void TlsConnection::SslFree::operator()(ssl_ctx_st *c) const
{
    SSL_CTX_free(c);
}

void TlsConnection::Descriptor::reset(int to)
{
    if (fd >= 0)
        ::close(fd);
    fd = to;
}

TlsConnection::TlsConnection() = default;

// Members go in reverse: the TLS objects before the socket they use.
TlsConnection::~TlsConnection() = default;

void TlsConnection::release(State to)
{
    ssl.reset();
    context.reset();
    socket.reset();
    state = to;
}

void TlsConnection::abort()
{
    release(state == State::Failed ? State::Failed : State::Unconnected);
}

void TlsConnection::failWith(const QString &text)
{
    lastError = text;
    release(State::Failed);
}

void TlsConnection::failFromErrno(int error)
{
    failWith(QString::fromLocal8Bit(std::strerror(error)));
}

void TlsConnection::closedByServer()
{
    peerClosed = true;
    failWith(QStringLiteral("The remote host closed the connection"));
}

bool TlsConnection::startConnect(const QString &host, quint16 port)
{
    hostName = host;
    QList<QHostAddress> found;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        found << literal;
    } else {
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            failWith(QStringLiteral("Host not found"));
            return false;
        }
        found = info.addresses();
    }
    for (const QHostAddress &a : found) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            sockaddr_in in{};
            in.sin_family = AF_INET;
            in.sin_port = htons(port);
            in.sin_addr.s_addr = htonl(a.toIPv4Address());
            addresses << QByteArray(reinterpret_cast<const char *>(&in), sizeof in);
        } else if (a.protocol() == QAbstractSocket::IPv6Protocol) {
            sockaddr_in6 in6{};
            in6.sin6_family = AF_INET6;
            in6.sin6_port = htons(port);
            const Q_IPV6ADDR bytes = a.toIPv6Address();
            std::memcpy(&in6.sin6_addr, &bytes, sizeof bytes);
            bool number = false;
            in6.sin6_scope_id = a.scopeId().toUInt(&number);
            if (!number && !a.scopeId().isEmpty())
                in6.sin6_scope_id = if_nametoindex(a.scopeId().toLocal8Bit().constData());
            addresses << QByteArray(reinterpret_cast<const char *>(&in6), sizeof in6);
        }
    }
    return connectNext();
}

bool TlsConnection::connectNext()
{
    while (!addresses.isEmpty()) {
        const QByteArray address = addresses.takeFirst();
        const auto *sa = reinterpret_cast<const sockaddr *>(address.constData());
        socket.reset(::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket.get() < 0) {
            lastError = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        if (::connect(socket.get(), sa, socklen_t(address.size())) == 0) {
            state = State::Connected;
            lastError.clear();
            return true;
        }
        if (errno == EINPROGRESS) {
            state = State::Connecting;
            return true;
        }
        lastError = QString::fromLocal8Bit(std::strerror(errno));
    }
    failWith(lastError.isEmpty() ? QStringLiteral("Host not found") : lastError);
    return false;
}

bool TlsConnection::pollFor(short events, int ms, short *got)
{
    pollfd p{socket.get(), events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, qMax(0, ms));
        if (n >= 0) {
            *got = n > 0 ? p.revents : 0;
            return true;
        }
        if (errno != EINTR) {
            failFromErrno(errno);
            return false;
        }
    }
}

bool TlsConnection::waitConnected(int ms)
{
    if (state == State::Connected)
        return true;
    if (state != State::Connecting)
        return false;
    short got = 0;
    if (!pollFor(POLLOUT, ms, &got))
        return false;
    if (got == 0)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0) {
        state = State::Connected;
        lastError.clear(); // an earlier address's failure is no news
        return true;
    }
    // The next address, if any, gets the rest of the time.
    lastError = QString::fromLocal8Bit(std::strerror(error));
    if (connectNext() && state == State::Connected)
        return true;
    return false;
}

bool TlsConnection::startEncryption(const QList<QSslCertificate> &extraCas)
{
    if (state != State::Connected) {
        failWith(QStringLiteral("not connected"));
        return false;
    }
    blockPipeSignal();
    context.reset(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        failWith(QStringLiteral("TLS not available: %1").arg(sslErrors()));
        return false;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // The system's CAs as a hashed folder (/etc/ssl/certs on Debian),
    // looked up as a chain needs them (reading a bundle of every CA per
    // connection would cost more than an idle pass); the environment's
    // variables are not read.
    X509_STORE *store = SSL_CTX_get_cert_store(context.get());
    systemCasRead = X509_STORE_load_locations(store, nullptr, X509_get_default_cert_dir()) == 1;
    ERR_clear_error(); // told with a refusal
    for (const QSslCertificate &ca : extraCas) {
        const QByteArray der = ca.toDer();
        const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
        if (X509 *x = d2i_X509(nullptr, &bytes, der.size())) {
            X509_STORE_add_cert(store, x);
            X509_free(x);
        }
    }
    ERR_clear_error(); // a CA already in the store is no error
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A close without TLS's goodbye is a close: every answer of IMAP and
    // POP3 says where it ends, so a cut one is seen as cut all the same.
    // No renegotiation (TLS 1.2's only; 1.3 has none): a write that must
    // first read the server's handshake would wait on a server that waits.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // A record per read, not its header and body apart. The buffer stays
    // at its default, a record's size: OpenSSL moves what it read ahead to
    // the buffer's front at each record, so a larger one copies more.
    SSL_CTX_set_read_ahead(context.get(), 1);
    ssl.reset(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), socket.get()) != 1) {
        failWith(QStringLiteral("TLS not available: %1").arg(sslErrors()));
        return false;
    }
    // The certificate must name the host as the user gave it: the address
    // itself, or the name (in its ASCII form) also sent as SNI.
    QHostAddress literal;
    bool named = false;
    if (literal.setAddress(hostName)) {
        literal.setScopeId(QString());
        named =
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), literal.toString().toLatin1().constData()) == 1;
    } else {
        const QByteArray name = QUrl::toAce(hostName);
        SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = !name.isEmpty() && SSL_set_tlsext_host_name(ssl.get(), name.constData()) == 1 &&
                SSL_set1_host(ssl.get(), name.constData()) == 1;
    }
    if (!named) {
        ERR_clear_error();
        failWith(
            QStringLiteral("TLS not available: the host %1 cannot be checked against a certificate").arg(hostName));
        return false;
    }
    SSL_set_connect_state(ssl.get());
    state = State::Encrypting;
    handshakeWants = POLLOUT;
    return true;
}

void TlsConnection::settle(int result, const char *what, short *wants)
{
    switch (SSL_get_error(ssl.get(), result)) {
    case SSL_ERROR_WANT_READ:
        if (wants)
            *wants = POLLIN;
        return;
    case SSL_ERROR_WANT_WRITE:
        if (wants)
            *wants = POLLOUT;
        return;
    case SSL_ERROR_ZERO_RETURN:
        closedByServer();
        return;
    case SSL_ERROR_SYSCALL: {
        const int saved = errno;
        const QString queued = sslErrors();
        if (!queued.isEmpty())
            failWith(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), queued));
        else if (saved == 0 || saved == ECONNRESET || saved == EPIPE)
            closedByServer();
        else
            failFromErrno(saved);
        return;
    }
    default:
        failWith(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), sslErrors()));
        return;
    }
}

bool TlsConnection::waitEncrypted(int ms)
{
    if (state == State::Encrypted)
        return true;
    if (state != State::Encrypting)
        return false;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl.get());
        if (result == 1) {
            // The handshake verifies; this says it once more, in case.
            const long verified = SSL_get_verify_result(ssl.get());
            if (verified != X509_V_OK || !SSL_get0_peer_certificate(ssl.get())) {
                certificateErrors << refusalText(verified == X509_V_OK ? X509_V_ERR_UNSPECIFIED : verified);
                failWith(QStringLiteral("certificate refused"));
                return false;
            }
            state = State::Encrypted;
            return true;
        }
        if (SSL_get_error(ssl.get(), result) == SSL_ERROR_SSL) {
            const long verified = SSL_get_verify_result(ssl.get());
            if (verified != X509_V_OK) {
                const QString why = sslErrors();
                certificateErrors << refusalText(verified);
                if (!systemCasRead)
                    certificateErrors << QStringLiteral("the system's CA folder could not be read");
                failWith(why);
                return false;
            }
        }
        settle(result, "TLS handshake", &handshakeWants);
        if (state == State::Failed)
            return false;
        const int left = ms - int(clock.elapsed());
        if (left <= 0)
            return false;
        short got = 0;
        if (!pollFor(handshakeWants, left, &got))
            return false;
        if (got == 0)
            return false;
    }
}

qint64 TlsConnection::read(char *to, qint64 max)
{
    // Never plain bytes while the handshake runs, nor after a failure.
    if (state != State::Connected && state != State::Encrypted)
        return -1;
    if (state == State::Encrypted) {
        // Record after record, until the reader's room is full or nothing
        // more has come; what came before a close is given first.
        qint64 total = 0;
        while (total < max) {
            size_t got = 0;
            ERR_clear_error();
            const int result = SSL_read_ex(ssl.get(), to + total, size_t(max - total), &got);
            if (result == 1) {
                total += qint64(got);
                continue;
            }
            settle(result, "TLS read");
            if (state == State::Failed)
                return total > 0 ? total : -1;
            readDrained = true;
            return total;
        }
        // The room is full: whole records may wait read ahead.
        readDrained = false;
        return total;
    }
    for (;;) {
        const ssize_t got = ::recv(socket.get(), to, size_t(max), 0);
        if (got > 0)
            return got;
        if (got == 0) {
            closedByServer();
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno == ECONNRESET)
            peerClosed = true;
        failFromErrno(errno);
        return -1;
    }
}

qint64 TlsConnection::write(const char *from, qint64 length)
{
    // Never plain bytes while the handshake runs (a password could follow).
    if (state != State::Connected && state != State::Encrypted)
        return -1;
    if (length <= 0)
        return 0;
    if (state == State::Encrypted) {
        size_t put = 0;
        ERR_clear_error();
        const int result = SSL_write_ex(ssl.get(), from, size_t(length), &put);
        if (result == 1)
            return qint64(put);
        settle(result, "TLS write");
        return state == State::Failed ? -1 : 0;
    }
    for (;;) {
        const ssize_t put = ::send(socket.get(), from, size_t(length), MSG_NOSIGNAL);
        if (put >= 0)
            return put;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno == ECONNRESET || errno == EPIPE)
            peerClosed = true;
        failFromErrno(errno);
        return -1;
    }
}

bool TlsConnection::readAhead() const
{
    // After a read that drained what could be read, what OpenSSL still
    // holds is a record in part, which needs the socket: a wait that took
    // it for bytes would spin.
    return SSL_pending(ssl.get()) > 0 || (!readDrained && SSL_has_pending(ssl.get()));
}

bool TlsConnection::waitReadable(int ms)
{
    if (!isConnected())
        return false;
    if (state == State::Encrypted && readAhead())
        return true;
    short got = 0;
    return pollFor(POLLIN, ms, &got) && got != 0;
}

TlsConnection::Ready TlsConnection::waitWritable(int ms)
{
    if (!isConnected())
        return Ready::Neither;
    if (state == State::Encrypted && readAhead())
        return Ready::Readable;
    short got = 0;
    if (!pollFor(POLLIN | POLLOUT, ms, &got))
        return Ready::Neither;
    if (got & POLLOUT)
        return Ready::Writable;
    if (got != 0)
        return Ready::Readable;
    return Ready::Neither;
}
