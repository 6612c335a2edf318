#ifndef SILENTNAMESERVER_H
#define SILENTNAMESERVER_H

#include <QByteArrayList>
#include <QMutex>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

// A name server on 127.0.0.1:53 that reads every question and answers none,
// made the resolver's for this mount namespace: a resolv.conf of its own,
// with the resolver's longest waits (5 tries of 30 s), is bound over
// /etc/resolv.conf until it goes. A lookup of a name outside /etc/hosts
// then ends only when the resolver gives up, minutes on, or is left
// behind. Needs root in private network and mount namespaces (netns-run).
class SilentNameServer
{
public:
    SilentNameServer();
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer &) = delete;
    SilentNameServer &operator=(const SilentNameServer &) = delete;

    // Empty when it listens and the resolver asks it.
    QString error() const { return problem; }
    // Questions read so far.
    int questions() const { return asked.load(); }
    // Whether a question named name ("mail.example.org").
    bool wasAsked(const QByteArray &name);

private:
    int fd = -1;
    bool mounted = false;
    QString problem;
    QTemporaryDir folder; // the resolv.conf's
    std::atomic<int> asked{0};
    QMutex lock;
    QByteArrayList names; // guarded by lock
    std::atomic<bool> done{false};
    std::thread reader;
};

#endif
