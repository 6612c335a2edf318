/*
 * Runs a DNS listener on loopback port 53 that records each question's name and never replies, and
 * makes the resolver use it by bind-mounting its own resolv.conf over /etc/resolv.conf. The
 * constructor stops at the first failing step and leaves the reason in problem. Only once the
 * mount is in place does it start the reader thread. The destructor sets done, joins the thread,
 * detaches the mount and closes the socket, in that order.
 */
#include "silentnameserver.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

SilentNameServer::SilentNameServer()
{
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        problem = QStringLiteral("cannot listen on 127.0.0.1:53: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    QFile conf(folder.filePath(QStringLiteral("resolv.conf")));
    if (!conf.open(QIODevice::WriteOnly) || conf.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n") < 0) {
        problem = QStringLiteral("cannot write %1").arg(conf.fileName());
        return;
    }
    conf.close();
    if (::mount(QFile::encodeName(conf.fileName()).constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        problem =
            QStringLiteral("cannot bind over /etc/resolv.conf: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted = true;
    reader = std::thread([this] {
        char question[4096];
        pollfd p{fd, POLLIN, 0};
        while (!done.load()) {
            // Polling with a 50 ms limit lets the loop see done soon after the destructor sets it.
            // A poll timeout or error, and an empty or failed recv, all give got <= 0 and go back
            // to that check.
            const ssize_t got = ::poll(&p, 1, 50) > 0 ? ::recv(fd, question, sizeof question, 0) : 0;
            if (got <= 0)
                continue;
            // The name: labels, each after its length, from byte 12 on.
            QByteArray name;
            // Labels follow the 12-byte DNS header. The loop stops at the zero root label, at a
            // non-positive length byte, or at a label that would run past the bytes received. So 4
            // "mail" 7 "example" 3 "org" 0 gives mail.example.org.
            for (ssize_t at = 12; at < got && question[at] > 0 && at + question[at] < got; at += question[at] + 1)
                name += (name.isEmpty() ? "" : ".") + QByteArray(question + at + 1, question[at]);
            QMutexLocker locker(&lock);
            names << name;
            ++asked;
        }
    });
}

bool SilentNameServer::wasAsked(const QByteArray &name)
{
    QMutexLocker locker(&lock);
    return names.contains(name);
}

SilentNameServer::~SilentNameServer()
{
    done.store(true);
    if (reader.joinable())
        reader.join();
    // MNT_DETACH lets the unmount go through even while something still has the file open.
    if (mounted)
        ::umount2("/etc/resolv.conf", MNT_DETACH);
    if (fd >= 0)
        ::close(fd);
}
