/*
 * Builds short-lived test certificates by running the openssl program and writing every key,
 * request and certificate as a file in one folder, then reads them back as Qt types.
 * makeTestCertificates makes the CA first and then the default server certificate.
 * makeServerCertificate signs with ca.pem and ca.key, so those must already exist in the folder.
 * Each maker stops at the first failing openssl run and passes its message out through *error.
 */
#include "testcertificates.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

// The search covers only the three listed folders. It fails when openssl is not found, when a run
// takes over 60 s, crashes or exits nonzero; in those run cases *error carries the arguments and
// openssl's stderr.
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
    // -nodes leaves the key unencrypted, so a server can load it without a passphrase. The two
    // extensions mark the certificate as a CA that may sign certificates and CRLs, which the leaf
    // certificates below need.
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
    return makeServerCertificate(d, "server", "DNS:localhost,IP:127.0.0.1", error);
}

bool makeServerCertificate(const QString &d, const QString &name, const QString &names, QString *error)
{
    if (!openssl(QStringList() << "req"
                               << "-newkey"
                               << "rsa:2048"
                               << "-nodes"
                               << "-keyout" << d + "/" + name + ".key"
                               << "-out" << d + "/" + name + ".csr"
                               << "-subj"
                               << "/CN=" + names.section(QLatin1Char(','), 0, 0).section(QLatin1Char(':'), 1),
                 error))
        return false;
    // The extension file carries the names as subjectAltName, marks the certificate as no CA, and
    // limits it to server authentication. The x509 step below applies it.
    QFile ext(d + "/" + name + ".ext");
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=" + names.toLatin1() +
                                                     "\n"
                                                     "basicConstraints=CA:FALSE\n"
                                                     "extendedKeyUsage=serverAuth\n") < 0) {
        *error = QStringLiteral("cannot write %1").arg(ext.fileName());
        return false;
    }
    ext.close();
    // -CAcreateserial makes a serial file beside the CA when none exists, so repeated calls on one
    // folder keep signing.
    return openssl(QStringList() << "x509"
                                 << "-req"
                                 << "-in" << d + "/" + name + ".csr"
                                 << "-CA" << d + "/ca.pem"
                                 << "-CAkey" << d + "/ca.key"
                                 << "-CAcreateserial"
                                 << "-out" << d + "/" + name + ".pem"
                                 << "-days"
                                 << "2"
                                 << "-extfile" << d + "/" + name + ".ext",
                   error);
}

QSslCertificate testCaCertificate(const QString &folder)
{
    // A missing or unreadable file gives a null certificate. Only the first certificate in the
    // file is used.
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(folder + "/ca.pem");
    return certs.isEmpty() ? QSslCertificate() : certs.first();
}

QSslCertificate testServerCertificate(const QString &folder, const QString &name)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(folder + "/" + name + ".pem");
    return certs.isEmpty() ? QSslCertificate() : certs.first();
}

QSslKey testServerKey(const QString &folder, const QString &name)
{
    QFile file(folder + "/" + name + ".key");
    if (!file.open(QIODevice::ReadOnly))
        return QSslKey();
    // Reads the file as an RSA key in PEM, the constructor's default encoding. A file that cannot
    // be opened gives a null key.
    return QSslKey(file.readAll(), QSsl::Rsa);
}

QSslConfiguration sslConfigurationTrusting(const QString &folder)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Appends the test CA to the default CA list, so certificates from both the defaults and the
    // test CA verify. If ca.pem is missing, a null certificate is appended.
    configuration.setCaCertificates(configuration.caCertificates() << testCaCertificate(folder));
    return configuration;
}
