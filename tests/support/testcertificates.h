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

// Reading them back.
QSslCertificate testCaCertificate(const QString &folder);
QSslCertificate testServerCertificate(const QString &folder);
QSslKey testServerKey(const QString &folder);
// The default configuration plus the test CA in folder.
QSslConfiguration sslConfigurationTrusting(const QString &folder);

#endif
