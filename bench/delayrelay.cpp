#include "delayrelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>

namespace {

using Clock = std::chrono::steady_clock;

// What the relay holds per direction before it stops reading, as a link's
// window would: what a 1 GB/s link holds over the delay, at least 16 MB, far
// above what a client streams, so that the relay is not the limit at 100 ms
// either (16 MB held for 50 ms would cap a direction at 320 MB/s).
const long long minHeld = 16LL << 20;
const long long heldPerMs = 1000LL * 1000;
const int readSize = 256 * 1024;

struct Chunk
{
    Clock::time_point due;
    std::vector<char> bytes;
    size_t sent = 0;
};

struct Direction
{
    std::deque<Chunk> held;
    long long heldBytes = 0;
    long long passed = 0; // chunks delivered whole
    bool ended = false;   // the source closed its side
    bool shut = false;    // and that was passed on

    // Passes on what is due; false when the destination is gone.
    bool deliver(int to, Clock::time_point now)
    {
        while (!held.empty() && held.front().due <= now) {
            Chunk &chunk = held.front();
            const ssize_t n =
                ::send(to, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            chunk.sent += size_t(n);
            if (chunk.sent == chunk.bytes.size()) {
                heldBytes -= static_cast<long long>(chunk.bytes.size());
                held.pop_front();
                ++passed;
            }
        }
        if (held.empty() && ended && !shut) {
            ::shutdown(to, SHUT_WR);
            shut = true;
        }
        return true;
    }
    // Due, but the destination would not take it yet.
    bool blocked(Clock::time_point now) const { return !held.empty() && held.front().due <= now; }
};

void setOptions(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

QString systemError(const QString &what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}
}

void UniqueFd::reset()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

struct DelayRelay::Link
{
    UniqueFd client;
    UniqueFd server; // opened at connectAt
    quint16 port = 0;
    Clock::time_point connectAt;
    Direction up;              // client to server
    Direction down;            // server to client
    long long answersSeen = 0; // down.passed when the client last sent
    bool broken = false;
};

DelayRelay::DelayRelay(int roundTripMs)
    : oneWayUs(roundTripMs * 1000LL / 2)
    , maxHeld(std::max(minHeld, heldPerMs * roundTripMs / 2))
{
}

DelayRelay::~DelayRelay()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
}

bool DelayRelay::start(const QList<quint16> &ports, UniqueFd serverNamespace, QString *error)
{
    std::vector<UniqueFd> listeners;
    std::vector<quint16> listenPorts;
    for (quint16 port : ports) {
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const int one = 1;
        const sockaddr_in address = loopback(port);
        if (!listener.valid() || ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener.get(), 64) != 0) {
            *error = systemError(QStringLiteral("relay cannot listen on port %1").arg(port));
            return false;
        }
        listeners.push_back(std::move(listener));
        listenPorts.push_back(port);
    }
    // The thread enters the server's namespace, where the sockets it opens
    // from then on live; the listeners stay where they were made.
    std::promise<QString> entered;
    std::future<QString> result = entered.get_future();
    thread = std::thread([this, entered = std::move(entered), listeners = std::move(listeners), listenPorts,
                          space = std::move(serverNamespace)]() mutable {
        if (::setns(space.get(), CLONE_NEWNET) != 0) {
            entered.set_value(systemError(QStringLiteral("relay cannot enter the server's network namespace")));
            return;
        }
        entered.set_value(QString());
        loop(listeners, listenPorts);
    });
    *error = result.get();
    if (!error->isEmpty()) {
        thread.join();
        return false;
    }
    return true;
}

void DelayRelay::accept(int listener, quint16 port, std::vector<Link> *links)
{
    for (;;) {
        UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client.valid())
            return;
        setOptions(client.get());
        Link link;
        link.client = std::move(client);
        link.port = port;
        link.connectAt = Clock::now() + std::chrono::microseconds(2 * oneWayUs);
        ++waits; // the handshake
        links->push_back(std::move(link));
    }
}

void DelayRelay::receive(Link *link, bool fromClient)
{
    static thread_local std::vector<char> buffer(readSize);
    const int from = fromClient ? link->client.get() : link->server.get();
    const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            link->broken = true;
        return;
    }
    Direction &direction = fromClient ? link->up : link->down;
    if (n == 0) {
        direction.ended = true;
        return;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point due = now + std::chrono::microseconds(oneWayUs);
    if (fromClient) {
        // The client's own commands may still be on their way: one that
        // keeps a few in flight and sends more only once their answers are
        // in waits a round trip each time all the same.
        if (link->down.passed > link->answersSeen && link->down.held.empty())
            ++waits;
        link->answersSeen = link->down.passed;
        // Before the emulated handshake ends, nothing can have left.
        if (link->connectAt > now)
            due = link->connectAt + std::chrono::microseconds(oneWayUs);
    }
    direction.held.push_back(Chunk{due, std::vector<char>(buffer.begin(), buffer.begin() + n)});
    direction.heldBytes += n;
}

void DelayRelay::loop(const std::vector<UniqueFd> &listeners, const std::vector<quint16> &ports)
{
    std::vector<Link> links;
    std::vector<pollfd> polled;
    while (!stopping) {
        Clock::time_point now = Clock::now();
        Clock::time_point wake = now + std::chrono::milliseconds(100);
        for (Link &link : links) {
            if (!link.server.valid() && !link.broken && link.connectAt <= now) {
                UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                const sockaddr_in address = loopback(link.port);
                // Loopback: the connect does not wait.
                if (!server.valid() ||
                    ::connect(server.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                    link.broken = true;
                    continue;
                }
                setOptions(server.get());
                const int flags = ::fcntl(server.get(), F_GETFL);
                ::fcntl(server.get(), F_SETFL, flags | O_NONBLOCK);
                link.server = std::move(server);
            }
            if (link.server.valid() && !link.up.deliver(link.server.get(), now))
                link.broken = true;
            if (!link.down.deliver(link.client.get(), now))
                link.broken = true;
        }
        links.erase(std::remove_if(links.begin(), links.end(),
                                   [](const Link &link) { return link.broken || (link.up.shut && link.down.shut); }),
                    links.end());

        polled.clear();
        for (const UniqueFd &listener : listeners)
            polled.push_back({listener.get(), POLLIN, 0});
        for (const Link &link : links) {
            short client = 0, server = 0;
            if (!link.up.ended && link.up.heldBytes < maxHeld)
                client |= POLLIN;
            if (link.down.blocked(now))
                client |= POLLOUT;
            if (link.server.valid()) {
                if (!link.down.ended && link.down.heldBytes < maxHeld)
                    server |= POLLIN;
                if (link.up.blocked(now))
                    server |= POLLOUT;
            } else {
                wake = std::min(wake, link.connectAt);
            }
            for (const Direction *direction : {&link.up, &link.down}) {
                if (!direction->held.empty() && direction->held.front().due > now)
                    wake = std::min(wake, direction->held.front().due);
            }
            // A side with nothing to wait for is left out: a closed socket
            // would report its hang-up on every turn.
            polled.push_back({client ? link.client.get() : -1, client, 0});
            polled.push_back({server ? link.server.get() : -1, server, 0});
        }
        const auto waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count();
        const timespec timeout{time_t(waitNs / 1000000000), long(waitNs % 1000000000)};
        if (::ppoll(polled.data(), polled.size(), &timeout, nullptr) < 0 && errno != EINTR)
            return;
        for (size_t i = 0; i < listeners.size(); ++i) {
            if (polled[i].revents & POLLIN)
                accept(listeners[i].get(), ports[i], &links);
        }
        // Links accepted just now were not polled.
        const size_t polledLinks = (polled.size() - listeners.size()) / 2;
        for (size_t l = 0; l < polledLinks; ++l) {
            const pollfd &client = polled[listeners.size() + 2 * l];
            const pollfd &server = polled[listeners.size() + 2 * l + 1];
            if (client.revents & (POLLIN | POLLHUP | POLLERR))
                receive(&links[l], true);
            if (server.revents & (POLLIN | POLLHUP | POLLERR))
                receive(&links[l], false);
        }
    }
}
