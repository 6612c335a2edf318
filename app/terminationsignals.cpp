/*
 * Turns SIGTERM and SIGINT into the received signal. onSignal writes the signal's number as one
 * byte into a socket pair kept at file level, and a QSocketNotifier on the other end calls
 * readPending from the event loop, which emits received once per byte. Because the pair is shared,
 * only one instance can work at a time; its destructor restores the default actions and frees the
 * pair.
 */
#include "terminationsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// [0] is written by the handler, [1] read by the notifier.
int pipeEnds[2] = {-1, -1};
const int handled[] = {SIGTERM, SIGINT};

void onSignal(int signalNumber)
{
    // write can change errno, and the interrupted code may be reading it, so it is put back.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing else is safe in a handler; a full pipe drops the repeat.
    const ssize_t written = ::write(pipeEnds[0], &byte, 1);
    static_cast<void>(written);
    errno = saved;
}

bool setHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(signalNumber, &action, nullptr) == 0;
}
}

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    // If another instance is live or socketpair fails, both signals are reported as uncaught and
    // notifier stays null, so the destructor does nothing.
    if (pipeEnds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeEnds) != 0) {
        for (int signalNumber : handled)
            uncaughtNames << name(signalNumber);
        return;
    }
    // Non-blocking ends keep the handler from stalling, and let readPending's loop stop once
    // nothing is left to read.
    for (int end : pipeEnds)
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    notifier = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    for (int signalNumber : handled) {
        if (!setHandler(signalNumber, onSignal))
            uncaughtNames << name(signalNumber);
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier)
        return;
    for (int signalNumber : handled) {
        if (!uncaughtNames.contains(name(signalNumber)))
            setHandler(signalNumber, SIG_DFL);
    }
    delete notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    // Reset to -1 so a later instance can open a new pair.
    pipeEnds[0] = pipeEnds[1] = -1;
}

QString TerminationSignals::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    }
    return QString::number(signalNumber);
}

void TerminationSignals::readPending()
{
    unsigned char byte = 0;
    while (::read(pipeEnds[1], &byte, 1) == 1)
        emit received(byte);
}
