#include "testcertificates.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

bool openssl(const QStringList &arguments, QString *error)
{
    const QString program = QStandardPaths::findExecutable("openssl", QStringList() << "/usr/bin"
                                                                                    << "/usr/local/bin"
                                                                                    << "/bin");
    if (program.isEmpty()) {
        *error = QStringLiteral("openssl is not installed");
        return false;
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.join(QLatin1Char(' ')), QString::fromUtf8(process.readAllStandardError()));
        return false;
    }
    return true;
}

}

bool makeTestCertificates(const QString &d, QString *error)
{
    if (!openssl(QStringList() << "req"
                               << "-x509"
                               << "-newkey"
                               << "rsa:2048"
                               << "-nodes"
                               << "-keyout" << d + "/ca.key"
                               << "-out" << d + "/ca.pem"
                               << "-days"
                               << "2"
                               << "-subj"
                               << "/CN=Quorvane Test CA"
                               << "-addext"
                               << "basicConstraints=critical,CA:TRUE"
                               << "-addext"
                               << "keyUsage=critical,keyCertSign,cRLSign",
                 error))
        return false;
    if (!openssl(QStringList() << "req"
                               << "-newkey"
                               << "rsa:2048"
                               << "-nodes"
                               << "-keyout" << d + "/server.key"
                               << "-out" << d + "/server.csr"
                               << "-subj"
                               << "/CN=localhost",
                 error))
        return false;
    QFile ext(d + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                                     "basicConstraints=CA:FALSE\n"
                                                     "extendedKeyUsage=serverAuth\n") < 0) {
        *error = QStringLiteral("cannot write %1").arg(ext.fileName());
        return false;
    }
    ext.close();
    return openssl(QStringList() << "x509"
                                 << "-req"
                                 << "-in" << d + "/server.csr"
                                 << "-CA" << d + "/ca.pem"
                                 << "-CAkey" << d + "/ca.key"
                                 << "-CAcreateserial"
                                 << "-out" << d + "/server.pem"
                                 << "-days"
                                 << "2"
                                 << "-extfile" << d + "/server.ext",
                   error);
}

QSslCertificate testCaCertificate(const QString &folder)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(folder + "/ca.pem");
    return certs.isEmpty() ? QSslCertificate() : certs.first();
}

QSslCertificate testServerCertificate(const QString &folder)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(folder + "/server.pem");
    return certs.isEmpty() ? QSslCertificate() : certs.first();
}

QSslKey testServerKey(const QString &folder)
{
    QFile file(folder + "/server.key");
    if (!file.open(QIODevice::ReadOnly))
        return QSslKey();
    return QSslKey(file.readAll(), QSsl::Rsa);
}

QSslConfiguration sslConfigurationTrusting(const QString &folder)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(configuration.caCertificates() << testCaCertificate(folder));
    return configuration;
}
