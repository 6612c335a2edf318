#ifndef THROTTLINGPROXY_H
#define THROTTLINGPROXY_H

#include <QAtomicInt>
#include <QThread>

class QTcpServer;

// A TCP proxy on 127.0.0.1 that forwards to a local port and lets the
// server's bytes through at a limited rate, so a real server's session
// lasts as long as a test needs. Runs in a thread of its own.
class ThrottlingProxy : public QThread
{
    Q_OBJECT
public:
    ThrottlingProxy(quint16 targetPort, int bytesPerSecond);
    ~ThrottlingProxy() override;

    // Listens on an ephemeral port; 0 when it could not.
    quint16 startProxy();
    // 0 holds every byte back: a server that stopped sending.
    void setBytesPerSecond(int rate) { bytesPerSecond.storeRelease(rate); }

protected:
    void run() override;

private:
    quint16 targetPort;
    QAtomicInt bytesPerSecond;
    QAtomicInt listenPort;
};

#endif
