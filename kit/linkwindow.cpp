#include "linkwindow.h"

namespace {
// A rate is trusted once this much came in while answers streamed.
const double trustedBytes = 1 << 20;
// The rate follows what came in the last half second or so.
const double rateSpanNs = 500e6;
}

void LinkWindow::sent(qint64 nowNs, bool alone)
{
    if (alone && probeAt < 0)
        probeAt = nowNs;
}

void LinkWindow::received(qint64 bytes, qint64 nowNs)
{
    if (bytes <= 0)
        return;
    if (probeAt >= 0) {
        // The wait was a round trip, not streaming: it times the link and
        // stays out of the rate. A server that is slow to answer only makes
        // it longer, never shorter than the link.
        const qint64 sample = qMax<qint64>(1, nowNs - probeAt);
        roundTrip = roundTrip == 0 ? sample : qMin(roundTrip, sample);
        probeAt = -1;
        lastAt = nowNs;
        return;
    }
    if (lastAt >= 0 && nowNs > lastAt) {
        // The time the client spent elsewhere counts: the window covers the
        // rate it takes the bytes in, whoever is slower.
        busyNs += double(nowNs - lastAt);
        busyBytes += double(bytes);
        if (busyNs > 2 * rateSpanNs) {
            busyNs /= 2;
            busyBytes /= 2;
        }
    }
    lastAt = nowNs;
}

void LinkWindow::restart()
{
    probeAt = -1;
    lastAt = -1;
}

qint64 LinkWindow::bytesPerSecond() const
{
    if (busyBytes < trustedBytes || busyNs <= 0)
        return 0;
    return qint64(busyBytes * 1e9 / busyNs);
}

qint64 LinkWindow::window() const
{
    const qint64 rate = bytesPerSecond();
    if (rate == 0 || roundTrip == 0)
        return minBytes;
    const double wanted = double(margin) * double(rate) * double(roundTrip) / 1e9;
    if (wanted >= double(maxBytes))
        return maxBytes;
    return qMax(minBytes, qint64(wanted));
}
