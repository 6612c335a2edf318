// Runs the test Dovecot for scripts/screenshots (not a test): one IMAP
// user with a mailbox of messages, the test CA written to a file, until
// its standard input closes.
//   dovecot-demo USER MESSAGES CA-FILE
// Prints "ready" once the server listens (as root, in a private network
// namespace: ports 143 and 993 of 127.0.0.1).
#include "dovecotserver.h"
#include "testmessages.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: dovecot-demo USER MESSAGES CA-FILE\n");
        return 2;
    }
    const QString user = QString::fromLocal8Bit(argv[1]);
    const int count = QByteArray(argv[2]).toInt();
    const QString why = DovecotServer::unavailableReason();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "dovecot-demo: %s\n", qPrintable(why));
        return 1;
    }
    DovecotServer server;
    if (!server.start() || !server.addUser(user)) {
        std::fprintf(stderr, "dovecot-demo: %s\n", qPrintable(server.error()));
        return 1;
    }
    QList<QByteArray> mail;
    for (int i = 0; i < count; ++i) {
        QByteArray body;
        while (body.size() < 4000)
            body += "Line " + QByteArray::number(body.size()) + " of message " + QByteArray::number(i) + ".\r\n";
        TestMessage message(QStringLiteral("Message %1 of %2").arg(i + 1).arg(count));
        message.text(body);
        mail << message.bytes();
    }
    QFile ca(QString::fromLocal8Bit(argv[3]));
    if (!server.saveMany(user, QStringLiteral("INBOX"), mail) || !ca.open(QIODevice::WriteOnly) ||
        ca.write(server.caCertificate().toPem()) < 0) {
        std::fprintf(stderr, "dovecot-demo: %s\n", qPrintable(server.error()));
        return 1;
    }
    ca.close();
    std::printf("ready %s %s\n", qPrintable(user), DovecotServer::newUserPassword);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
    return 0;
}
