#ifndef TLSCONNECTION_H
#define TLSCONNECTION_H

#include "trustedcas.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <memory>

struct ssl_st;
struct ssl_ctx_st;

// One TCP connection to a mail server, plain or TLS, on a non-blocking
// descriptor with OpenSSL reading and writing it directly. Every step waits
// at most the milliseconds it is given, so that the caller can check a stop
// between steps. TLS always verifies the chain (system store and the CAs
// given) and the host name or address.
// Why not QSslSocket: it moves each byte through its socket buffer, a
// memory BIO and its decrypted buffer before the reader gets it, which
// made receiving cost more CPU than all the rest of storing a message.
class TlsConnection
{
public:
    TlsConnection();
    ~TlsConnection();
    TlsConnection(const TlsConnection &) = delete;
    TlsConnection &operator=(const TlsConnection &) = delete;

    // Starts connecting: to an address at once, to a name once it is
    // looked up (on a thread of its own, which a stop may leave behind);
    // false when no socket came of it. Once per object.
    bool startConnect(const QString &host, quint16 port);
    // Drives the name lookup and the connection attempt, over each address
    // in turn; true once connected; false when ms passed (isFailed() false)
    // or the name or every address failed.
    bool waitConnected(int ms);
    // Still waiting for the host name's addresses.
    bool isResolving() const { return state == State::Resolving; }
    // Starts TLS on the connected socket, trusting the system's CAs and the
    // process's (or, in the second form, ownCas in their place), checking
    // the certificate against the host given to startConnect.
    bool startEncryption();
    bool startEncryption(const QList<QSslCertificate> &ownCas);
    // Drives the handshake; true once it is done and the peer verified.
    bool waitEncrypted(int ms);

    // Bytes read into to (at most max); 0 when nothing is there now; -1
    // when the connection closed or failed (isConnected() false).
    qint64 read(char *to, qint64 max);
    // Bytes written of from (at most length); 0 when the socket takes
    // nothing now; -1 on failure.
    qint64 write(const char *from, qint64 length);
    // Waits until something may be read (true) or ms passed (false).
    bool waitReadable(int ms);
    enum class Ready { Writable, Readable, Neither };
    // Waits until the socket takes bytes or something came in.
    Ready waitWritable(int ms);

    bool isConnected() const
    {
        return state == State::Connected || state == State::Encrypting || state == State::Encrypted;
    }
    bool isEncrypted() const { return state == State::Encrypted; }
    bool isFailed() const { return state == State::Failed; }
    // Failed, or closed by abort(): no wait can end well.
    bool isBroken() const { return state == State::Failed || state == State::Unconnected; }
    // The server closed the connection (not a failure of ours).
    bool closedByPeer() const { return peerClosed; }
    // The server asked to renegotiate, which is refused: it mostly ends the
    // connection then.
    bool renegotiationRefused() const { return refusedRenegotiation; }
    // The handshake failed on the certificate; certificateProblems() says
    // why.
    bool certificateRefused() const { return !certificateErrors.isEmpty(); }
    QStringList certificateProblems() const { return certificateErrors; }
    QString errorString() const { return lastError; }
    // Closes at once, without a TLS goodbye.
    void abort();

private:
    enum class State { Unconnected, Resolving, Connecting, Connected, Encrypting, Encrypted, Failed };
    struct Lookup;
    struct SslFree
    {
        void operator()(ssl_st *ssl) const;
        void operator()(ssl_ctx_st *ctx) const;
    };
    // The socket's descriptor, closed with it.
    class Descriptor
    {
    public:
        Descriptor() = default;
        Descriptor(const Descriptor &) = delete;
        Descriptor &operator=(const Descriptor &) = delete;
        ~Descriptor() { reset(); }
        int get() const { return fd; }
        void reset(int to = -1);

    private:
        int fd = -1;
    };
    void startLookup(const QByteArray &name, quint16 port);
    bool takeLookup(int ms);
    bool connectNext();
    bool encrypt(TrustedCas::Store store, bool systemRead);
    // Closes the socket, in state as given.
    void release(State to);
    void failWith(const QString &text);
    void failFromErrno(int error);
    void closedByServer();
    // After an OpenSSL call that did not succeed: would it block (then
    // *wants, if given, says for which poll event), or did the connection
    // fail (state Failed, the library's words in errorString())?
    void settle(int result, short *wants = nullptr);
    static void noteAlert(const ssl_st *s, int where, int value);
    bool pollFor(short events, int ms, short *got);
    bool readAhead() const;

    State state = State::Unconnected;
    Descriptor socket;
    QString hostName;
    QList<QByteArray> addresses;    // sockaddr bytes still to try
    std::shared_ptr<Lookup> lookup; // shared with its thread
    std::unique_ptr<ssl_ctx_st, SslFree> context;
    std::unique_ptr<ssl_st, SslFree> ssl;
    short handshakeWants = 0;
    bool peerClosed = false;
    bool readDrained = true; // the last read stopped for want of bytes
    bool systemCasRead = false;
    bool refusedRenegotiation = false;
    QString lastError;
    QStringList certificateErrors;
};

#endif
