// What dropping the POP3 answers on their way costs the client: a scripted
// server in a child process lists messages (at their sizes, or at a size
// given, as a server that lies would), the client asks for them as the
// archive does, takes some and drops the rest. Prints the requests that
// went out and the client's peak memory while it dropped. Judges nothing.
// Usage: bench_pop3drop [--messages N] [--size BYTES] [--listed BYTES] [--take K]

#include "pop3client.h"
#include "scriptedmailserver.h"
#include "testcertificates.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Options
{
    int messages = 100;
    int size = 1 << 20;
    qint64 listed = -1; // -1: each message's own size
    int take = 0;
};

// A field of /proc/self/status, in kB.
long statusKb(const char *field)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kb = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kb = std::atol(line + length + 1);
            break;
        }
    }
    std::fclose(status);
    return kb;
}

// The peak so far starts again from what is resident now.
void resetPeak()
{
    if (FILE *refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

QByteArray makeMessage(int size)
{
    QByteArray message = "Subject: dropped\r\n\r\n";
    const QByteArray line = QByteArray(78, 'x') + "\r\n";
    while (message.size() + line.size() <= size)
        message += line;
    return message + QByteArray(qMax(0, size - message.size() - 2), 'y') + "\r\n";
}

// The server: STLS, then every command as a server with PIPELINING answers
// it, until QUIT or the client leaves.
int serve(const Options &options, const QString &certs, int portPipe)
{
    const QByteArray message = makeMessage(options.size);
    QByteArray uidls = "+OK\r\n";
    QByteArray sizes = "+OK\r\n";
    for (int i = 1; i <= options.messages; ++i) {
        uidls += QByteArray::number(i) + " u" + QByteArray::number(i) + "\r\n";
        sizes += QByteArray::number(i) + ' ' +
                 QByteArray::number(options.listed < 0 ? message.size() : options.listed) + "\r\n";
    }
    uidls += ".\r\n";
    sizes += ".\r\n";
    typedef ScriptedMailServer S;
    const QList<S::Step> script = {
        S::send("+OK hi\r\n"),
        S::readLine(),
        S::send("+OK\r\nSTLS\r\nUSER\r\n.\r\n"),
        S::readLine(),
        S::send("+OK begin TLS\r\n"),
        S::startTls(),
        S::serve([&](const QByteArray &line, bool *done) -> QByteArray {
            const QByteArray verb = line.split(' ').first().toUpper();
            if (verb == "CAPA")
                return "+OK\r\nUIDL\r\nTOP\r\nPIPELINING\r\nUSER\r\n.\r\n";
            if (verb == "UIDL")
                return uidls;
            if (verb == "LIST")
                return sizes;
            if (verb == "TOP" || verb == "RETR")
                return "+OK\r\n" + message + ".\r\n";
            *done = verb == "QUIT";
            return "+OK\r\n";
        }),
    };
    S server(script, testServerCertificate(certs), testServerKey(certs));
    const quint16 port = server.port();
    if (write(portPipe, &port, sizeof port) != sizeof port)
        return 1;
    close(portPipe);
    server.wait();
    return server.failure().isEmpty() ? 0 : 1;
}

int drop(const Options &options, const QString &certs, quint16 port)
{
    Pop3Client client;
    client.setTrustedCas({testCaCertificate(certs)});
    Pop3List listing;
    if (!client.connectToHost("127.0.0.1", port) || !client.login("user", "pw") || !client.listMessages(&listing)) {
        std::fprintf(stderr, "pop3drop: %s\n", qPrintable(client.lastError()));
        return 1;
    }
    // As the archive asks: while the client has room.
    int asked = 0;
    auto ask = [&] {
        while (asked < listing.size() && client.canRequest() && client.requestMessage(listing.at(asked)))
            ++asked;
    };
    ask();
    const int askedFirst = asked;
    QByteArray message;
    for (int i = 0; i < options.take; ++i) {
        if (!client.takeMessage(&message)) {
            std::fprintf(stderr, "pop3drop: %s\n", qPrintable(client.lastError()));
            return 1;
        }
        ask();
    }
    message.clear();
    const long before = statusKb("VmRSS");
    resetPeak();
    client.dropRequests();
    const long peak = statusKb("VmHWM");
    const bool quit = client.quit();
    std::printf("%d messages of %d bytes listed at %lld: %d asked at first, %d taken, %d asked in all; "
                "resident %ld kB before the drop, peak while dropping %ld kB (%+ld kB); quit %s\n",
                options.messages, options.size, options.listed < 0 ? qint64(options.size) : options.listed, askedFirst,
                options.take, asked, before, peak, peak - before, quit ? "ok" : "failed");
    return quit ? 0 : 1;
}

}

int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray name = argv[i];
        const qint64 value = QByteArray(argv[i + 1]).toLongLong();
        if (name == "--messages")
            options.messages = int(value);
        else if (name == "--size")
            options.size = int(value);
        else if (name == "--listed")
            options.listed = value;
        else if (name == "--take")
            options.take = int(value);
        else {
            std::fprintf(stderr, "usage: %s [--messages N] [--size BYTES] [--listed BYTES] [--take K]\n", argv[0]);
            return 2;
        }
    }
    QTemporaryDir certs;
    QString error;
    if (!makeTestCertificates(certs.path(), &error)) {
        std::fprintf(stderr, "pop3drop: %s\n", qPrintable(error));
        return 1;
    }
    // The server in a process of its own: its memory is not the client's.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        QCoreApplication app(argc, argv);
        _exit(serve(options, certs.path(), pipeEnds[1]));
    }
    close(pipeEnds[1]);
    quint16 port = 0;
    const bool started = read(pipeEnds[0], &port, sizeof port) == sizeof port;
    close(pipeEnds[0]);
    int result = 1;
    if (started) {
        QCoreApplication app(argc, argv);
        result = drop(options, certs.path(), port);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}
