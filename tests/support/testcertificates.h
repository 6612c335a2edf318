#ifndef TESTCERTIFICATES_H
#define TESTCERTIFICATES_H

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

// Makes, with the openssl program, a test CA (ca.pem, ca.key) and a server
// certificate it signed for localhost and 127.0.0.1 (server.pem,
// server.key) in folder. false with *error set when that fails.
bool makeTestCertificates(const QString &folder, QString *error);
// Another server certificate the test CA signs, for names (as
// subjectAltName gives them: "DNS:mail.example.org,IP:10.0.0.1"), in
// name.pem and name.key.
bool makeServerCertificate(const QString &folder, const QString &name, const QString &names, QString *error);

// Reading them back.
QSslCertificate testCaCertificate(const QString &folder);
QSslCertificate testServerCertificate(const QString &folder, const QString &name = QStringLiteral("server"));
QSslKey testServerKey(const QString &folder, const QString &name = QStringLiteral("server"));
// The default configuration plus the test CA in folder.
QSslConfiguration sslConfigurationTrusting(const QString &folder);

#endif
