#include "tlsconnection.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QSslError>
#include <QUrl>
#include <QWaitCondition>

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
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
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

// Refusals that a CA of the system's would have settled.
bool issuerUnknown(long result)
{
    return result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT || result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
           result == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE || result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
           result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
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

// What OpenSSL's queue says about the last failure, emptied; the reasons a
// user can act on first in words, OpenSSL's own after them.
QString sslErrors()
{
    QStringList texts;
    QString words;
    while (const unsigned long e = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        texts << QString::fromUtf8(text);
        if (!words.isEmpty() || ERR_GET_LIB(e) != ERR_LIB_SSL)
            continue;
        switch (ERR_GET_REASON(e)) {
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_HTTP_REQUEST:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
            // The bytes that came are no TLS record: a plain-text port.
            words = QStringLiteral("the server does not speak TLS on this port");
            break;
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
            words = QStringLiteral("the server offers only TLS older than version 1.2, which is refused");
            break;
        default:
            break;
        }
    }
    if (texts.isEmpty())
        return QStringLiteral("no reason given");
    const QString reasons = texts.join(QStringLiteral("; "));
    return words.isEmpty() ? reasons : QStringLiteral("%1 (%2)").arg(words, reasons);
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
    lookup.reset(); // its thread ends by itself
    state = to;
}

void TlsConnection::abort()
{
    release(state == State::Failed ? State::Failed : State::Unconnected);
}

void TlsConnection::failWith(const QString &text)
{
    lastError = refusedRenegotiation
                    ? QStringLiteral("the server asked to renegotiate TLS, which is refused (%1)").arg(text)
                    : text;
    release(State::Failed);
}

// OpenSSL refuses a renegotiation by a warning alert of its own: noted, so
// that what follows (the server mostly gives up) says why.
void TlsConnection::noteAlert(const ssl_st *s, int where, int value)
{
    if ((where & SSL_CB_WRITE_ALERT) == SSL_CB_WRITE_ALERT && (value & 0xff) == SSL_AD_NO_RENEGOTIATION)
        static_cast<TlsConnection *>(SSL_get_app_data(s))->refusedRenegotiation = true;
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

// A name lookup on a thread of its own: getaddrinfo cannot be interrupted,
// and a name server that never answers holds it for the resolver's own
// time-outs (10 s by default). The connection waits for it in slices and
// may leave it behind; the thread then shares nothing with it but this.
struct TlsConnection::Lookup
{
    QMutex lock;
    QWaitCondition done;
    bool finished = false; // guarded by lock, as the two below
    int error = 0;         // getaddrinfo's
    QList<QByteArray> addresses;
};

namespace {

QByteArray socketAddress(const sockaddr *address, quint16 port)
{
    if (address->sa_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, address, sizeof in);
        in.sin_port = htons(port);
        return QByteArray(reinterpret_cast<const char *>(&in), sizeof in);
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, address, sizeof in6);
        in6.sin6_port = htons(port);
        return QByteArray(reinterpret_cast<const char *>(&in6), sizeof in6);
    }
    return QByteArray();
}

QString lookupFailure(int error)
{
    if (error == EAI_NONAME)
        return QStringLiteral("host not found");
    return QStringLiteral("host not found: %1").arg(QString::fromLocal8Bit(gai_strerror(error)));
}

}

void TlsConnection::startLookup(const QByteArray &name, quint16 port)
{
    auto shared = std::make_shared<Lookup>();
    try {
        std::thread([shared, name, port] {
            pthread_setname_np(pthread_self(), "name lookup");
            blockPipeSignal(); // the resolver writes to TCP without MSG_NOSIGNAL
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_ADDRCONFIG;
            addrinfo *found = nullptr;
            int error = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
            if (error == EAI_BADFLAGS) {
                hints.ai_flags = 0;
                error = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
            }
            QList<QByteArray> addresses;
            for (const addrinfo *a = error == 0 ? found : nullptr; a; a = a->ai_next) {
                const QByteArray address = socketAddress(a->ai_addr, port);
                if (!address.isEmpty() && !addresses.contains(address))
                    addresses << address;
            }
            if (found)
                ::freeaddrinfo(found);
            QMutexLocker locker(&shared->lock);
            shared->error = error == 0 && addresses.isEmpty() ? EAI_NONAME : error;
            shared->addresses = addresses;
            shared->finished = true;
            shared->done.wakeAll();
        }).detach();
    } catch (const std::system_error &e) {
        failWith(QStringLiteral("the host name could not be looked up: %1").arg(QString::fromLocal8Bit(e.what())));
        return;
    }
    lookup = shared;
    state = State::Resolving;
}

bool TlsConnection::startConnect(const QString &host, quint16 port)
{
    hostName = host;
    QHostAddress literal;
    if (!literal.setAddress(host)) {
        const QByteArray name = QUrl::toAce(host);
        if (name.isEmpty()) {
            failWith(QStringLiteral("host not found"));
            return false;
        }
        startLookup(name, port);
        return state == State::Resolving;
    }
    if (literal.protocol() == QAbstractSocket::IPv4Protocol) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(literal.toIPv4Address());
        addresses << QByteArray(reinterpret_cast<const char *>(&in), sizeof in);
    } else if (literal.protocol() == QAbstractSocket::IPv6Protocol) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = literal.toIPv6Address();
        std::memcpy(&in6.sin6_addr, &bytes, sizeof bytes);
        bool number = false;
        in6.sin6_scope_id = literal.scopeId().toUInt(&number);
        if (!number && !literal.scopeId().isEmpty())
            in6.sin6_scope_id = if_nametoindex(literal.scopeId().toLocal8Bit().constData());
        addresses << QByteArray(reinterpret_cast<const char *>(&in6), sizeof in6);
    }
    return connectNext();
}

// Waits at most ms for the lookup; true once it gave addresses and the
// connection to the first has started.
bool TlsConnection::takeLookup(int ms)
{
    int error = 0;
    {
        QMutexLocker locker(&lookup->lock);
        const QDeadlineTimer until(qMax(0, ms));
        while (!lookup->finished && !until.hasExpired())
            lookup->done.wait(&lookup->lock, until);
        if (!lookup->finished)
            return false;
        error = lookup->error;
        addresses = lookup->addresses;
    }
    lookup.reset();
    if (error != 0) {
        failWith(lookupFailure(error));
        return false;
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
    failWith(lastError.isEmpty() ? QStringLiteral("host not found") : lastError);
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
    if (state == State::Resolving) {
        QElapsedTimer clock;
        clock.start();
        if (!takeLookup(ms))
            return false;
        ms -= int(clock.elapsed());
    }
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

bool TlsConnection::startEncryption()
{
    bool systemRead = false;
    TrustedCas::Store store = TrustedCas::processStore(&systemRead);
    return encrypt(std::move(store), systemRead);
}

bool TlsConnection::startEncryption(const QList<QSslCertificate> &ownCas)
{
    bool systemRead = false;
    TrustedCas::Store store = TrustedCas::storeWith(ownCas, &systemRead);
    return encrypt(std::move(store), systemRead);
}

bool TlsConnection::encrypt(TrustedCas::Store store, bool systemRead)
{
    if (state != State::Connected) {
        failWith(QStringLiteral("not connected"));
        return false;
    }
    blockPipeSignal();
    context.reset(SSL_CTX_new(TLS_client_method()));
    if (!context || !store) {
        failWith(QStringLiteral("TLS not available: %1").arg(sslErrors()));
        return false;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_store(context.get(), store.release());
    systemCasRead = systemRead;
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
    SSL_set_app_data(ssl.get(), this);
    SSL_set_info_callback(ssl.get(), noteAlert);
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

void TlsConnection::settle(int result, short *wants)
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
        if (ERR_peek_error() != 0)
            failWith(sslErrors());
        else if (saved == 0 || saved == ECONNRESET || saved == EPIPE)
            closedByServer();
        else
            failFromErrno(saved);
        return;
    }
    default:
        failWith(sslErrors());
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
                if (!systemCasRead && issuerUnknown(verified))
                    certificateErrors << QStringLiteral(
                        "no CA could be read on this system (its CA folders and bundle files, SSL_CERT_FILE, "
                        "SSL_CERT_DIR)");
                failWith(why);
                return false;
            }
        }
        settle(result, &handshakeWants);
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
            settle(result);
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
        settle(result);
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
