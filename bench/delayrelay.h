#ifndef DELAYRELAY_H
#define DELAYRELAY_H

#include <QList>
#include <QString>

#include <atomic>
#include <thread>
#include <vector>

// A file descriptor that closes itself.
class UniqueFd
{
public:
    explicit UniqueFd(int fd = -1)
        : fd(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept
        : fd(other.release())
    {
    }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    int release()
    {
        const int taken = fd;
        fd = -1;
        return taken;
    }
    void reset();

private:
    int fd;
};

// A relay that makes a loopback server look as far away as a real one:
// it listens on 127.0.0.1 at some ports of the caller's network namespace
// and forwards every connection to the same port of 127.0.0.1 in the
// server's namespace, holding each chunk half the round trip in each
// direction, in order. This kernel has no netem. A new connection reaches
// the server one round trip after it was accepted, as a TCP handshake
// would cost.
//
// It also counts the round trips clients waited through: a connection's
// handshake, and every time a client sent after answers had reached it and
// the server had gone quiet (everything it sent delivered). A client that
// keeps enough commands in flight waits through few.
class DelayRelay
{
public:
    explicit DelayRelay(int roundTripMs);
    ~DelayRelay();
    DelayRelay(const DelayRelay &) = delete;
    DelayRelay &operator=(const DelayRelay &) = delete;

    // Listens on ports here and connects to them in serverNamespace (an
    // open /proc/.../ns/net, which the relay keeps); false, with error set,
    // when it could not.
    bool start(const QList<quint16> &ports, UniqueFd serverNamespace, QString *error);

    long long roundTrips() const { return waits.load(); }

private:
    struct Link;
    void loop(const std::vector<UniqueFd> &listeners, const std::vector<quint16> &ports);
    void accept(int listener, quint16 port, std::vector<Link> *links);
    void receive(Link *link, bool fromClient);

    const long long oneWayUs;
    const long long maxHeld; // bytes per direction before reading stops
    std::atomic<long long> waits{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

#endif
