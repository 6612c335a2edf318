#ifndef LINKWINDOW_H
#define LINKWINDOW_H

#include <QtGlobal>

// How many bytes a client keeps asked for and not read, so that the server
// never waits for its next command: the link's round trip times the rate at
// which the client takes the bytes in, with a margin, within bounds. One
// estimate for IMAP and POP3 alike, fed by the socket under them. Times are
// nanoseconds of any steady clock, so that a test can feed its own.
class LinkWindow
{
public:
    // Until a round trip and a rate are measured, and the least ever: what
    // a loopback or a slow link needs is covered, and a stalled store still
    // finds the next messages on their way.
    static constexpr qint64 minBytes = qint64(16) << 20;
    // The most: a server's answers to a stop are dropped with the
    // connection, and nothing asked is held by the client before it reads.
    static constexpr qint64 maxBytes = qint64(64) << 20;
    static constexpr int margin = 2;

    // A command went out; alone: no answer to an earlier one is still on
    // its way, so the first bytes that come next close a round trip.
    void sent(qint64 nowNs, bool alone);
    void received(qint64 bytes, qint64 nowNs);
    // A new connection: what was on its way is gone; what the link does is
    // kept.
    void restart();

    // 0 until measured.
    qint64 roundTripNs() const { return roundTrip; }
    qint64 bytesPerSecond() const;
    qint64 window() const;

private:
    qint64 probeAt = -1; // an alone command's send, until the first bytes back
    qint64 lastAt = -1;  // the last bytes' arrival while answers streamed
    qint64 roundTrip = 0;
    // Bytes and time while answers streamed, halved now and then so that
    // the rate follows the last second or so.
    double busyBytes = 0;
    double busyNs = 0;
};

#endif
