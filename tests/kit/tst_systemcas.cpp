/*
 * Checks that MailSocket, given no CAs of its own, finds the system's trusted CAs in each
 * distribution's layout and through SSL_CERT_FILE and SSL_CERT_DIR. For each row, findsTheCas
 * overlays /etc and /var/lib with writable layers, removes /etc/ssl/certs within them, lays out
 * the row's files with make() and sets its variables. It then resets the process's default store
 * and opens TLS to a scripted server whose certificate the test CA signed. cleanup() undoes the
 * variables, the mounts and the store after each row, so no row sees another's layout.
 * initTestCase makes the test CA and an unrelated second CA once.
 */
#include "mailsocket.h"
#include "scriptedmailserver.h"
#include "testcertificates.h"

#include <QDir>
#include <QFile>
#include <QSslError>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/mount.h>

typedef ScriptedMailServer S;

// The system's CAs where other systems keep them, and where OpenSSL's
// variables point: in the test's own mount namespace, /etc and /var/lib are
// overlaid with a layout of each kind, holding the test CA or not.
class TestSystemCas : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void findsTheCas_data();
    void findsTheCas();

private:
    // Makes path (below the overlays or in the test's folder) of a kind:
    // "bundle" (another CA, then the test CA), "other" (another CA alone),
    // "hashed" (a folder of the test CA, hashed), "link:TARGET".
    bool make(const QString &path, const QString &kind);

    // certs holds the test CA and the server certificate and key it signed; otherCerts holds the
    // unrelated CA.
    QTemporaryDir certs;
    QTemporaryDir otherCerts;
    // Upper and work folders of the overlays, plus the variables' files; made anew for each row.
    std::unique_ptr<QTemporaryDir> layers;
    // Mount points and variable names the running row set, for cleanup() to undo.
    QStringList overlaid;
    QStringList variables;
};

void TestSystemCas::initTestCase()
{
    // The overlays would hide the /etc of whatever mount namespace runs the test, so the test runs
    // only when the variable says the namespace is its own.
    if (qgetenv("QUORVANE_NETNS") != "1")
        QSKIP("needs a private mount namespace: run as root through tests/support/netns-run (ctest does)");
    QString error;
    QVERIFY2(makeTestCertificates(certs.path(), &error), qPrintable(error));
    // Another CA, by another name (a CA of the test's name would hide it).
    QCOMPARE(QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                           "/CN=Another CA", "-addext", "basicConstraints=critical,CA:TRUE", "-keyout",
                                           otherCerts.filePath("ca.key"), "-out", otherCerts.filePath("ca.pem")}),
             0);
}

void TestSystemCas::cleanup()
{
    // Variables go first, then the mounts; MNT_DETACH detaches each overlay even while files under
    // it are still open.
    for (const QString &name : qAsConst(variables))
        qunsetenv(name.toLatin1().constData());
    variables.clear();
    for (const QString &path : qAsConst(overlaid))
        ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    overlaid.clear();
    // The layers folder is removed only after the unmounts, since the overlays used it as their
    // upper and work folders.
    layers.reset();
    // The next row starts without the store this row loaded.
    MailSocket::setDefaultTrustedCas({});
}

bool TestSystemCas::make(const QString &path, const QString &kind)
{
    // Parent folders are made first, so any path in a layout can be built from nothing.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    if (kind.startsWith("link:"))
        return QFile::link(kind.mid(5), path);
    const QByteArray ca = testCaCertificate(certs.path()).toPem();
    const QByteArray other = testCaCertificate(otherCerts.path()).toPem();
    if (ca.isEmpty() || other.isEmpty())
        return false;
    if (kind == "hashed") {
        QFile file(path + "/test-ca.pem");
        // The file is closed before openssl rehash, so rehash reads it whole and adds the
        // hash-named links OpenSSL looks up in a CA folder; the comma operator does this within
        // the && chain.
        return QDir().mkpath(path) && file.open(QIODevice::WriteOnly) && file.write(ca) == ca.size() &&
               (file.close(), QProcess::execute("openssl", {"rehash", path}) == 0);
    }
    QFile file(path);
    // A bundle puts the other CA first, so the test CA is found only if the whole file is read.
    const QByteArray bytes = kind == "bundle" ? other + ca : other;
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void TestSystemCas::findsTheCas_data()
{
    QTest::addColumn<QStringList>("layout");    // "PATH=KIND", made below the overlays
    QTest::addColumn<QStringList>("variables"); // "NAME=KIND", made in the test's folder
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("noneRead"); // the refusal says no CA could be read

    QTest::newRow("Debian, hashed folder") << QStringList{"/etc/ssl/certs=hashed"} << QStringList() << true << false;
    QTest::newRow("Debian, bundle alone")
        << QStringList{"/etc/ssl/certs/ca-certificates.crt=bundle"} << QStringList() << true << false;
    // Fedora's bundle is reached through two symlinks: a relative one to the file and an absolute
    // one to a folder.
    QTest::newRow("Fedora") << QStringList{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem=bundle",
                                           "/etc/pki/tls/certs/ca-bundle.crt=link:../../ca-trust/extracted/pem/"
                                           "tls-ca-bundle.pem",
                                           "/etc/ssl/certs=link:/etc/pki/tls/certs"}
                            << QStringList() << true << false;
    QTest::newRow("RHEL, the extracted bundle alone")
        << QStringList{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem=bundle"} << QStringList() << true << false;
    QTest::newRow("openSUSE") << QStringList{"/var/lib/ca-certificates/ca-bundle.pem=bundle"} << QStringList() << true
                              << false;
    QTest::newRow("Alpine") << QStringList{"/etc/ssl/cert.pem=bundle"} << QStringList() << true << false;
    // The system path holds only the other CA, so the test CA is found only through the variable.
    QTest::newRow("SSL_CERT_FILE") << QStringList{"/etc/pki/tls/certs/ca-bundle.crt=other"}
                                   << QStringList{"SSL_CERT_FILE=bundle"} << true << false;
    QTest::newRow("SSL_CERT_DIR") << QStringList{"/etc/pki/tls/certs/ca-bundle.crt=other"}
                                  << QStringList{"SSL_CERT_DIR=hashed"} << true << false;
    // A store was read but lacks the issuer: refused, without the note that no CA could be read.
    QTest::newRow("another CA alone") << QStringList{"/etc/pki/tls/certs/ca-bundle.crt=other"} << QStringList() << false
                                      << false;
    // Nothing anywhere: the refusal must add that no CA could be read.
    QTest::newRow("no CA anywhere") << QStringList() << QStringList() << false << true;
}

void TestSystemCas::findsTheCas()
{
    QFETCH(QStringList, layout);
    QFETCH(QStringList, variables);
    QFETCH(bool, trusted);
    QFETCH(bool, noneRead);

    // Everything of the system's goes: what the row lays out is all there is.
    layers.reset(new QTemporaryDir);
    for (const QString &lower : {QStringLiteral("/etc"), QStringLiteral("/var/lib")}) {
        // Each overlay's folders are named after its path with the slashes turned to dashes, so
        // /var/lib gets var-lib.
        const QString upper = layers->filePath(lower.mid(1).replace('/', '-'));
        QVERIFY(QDir().mkpath(upper + "/upper") && QDir().mkpath(upper + "/work"));
        const QByteArray options =
            QFile::encodeName(QStringLiteral("lowerdir=%1,upperdir=%2/upper,workdir=%2/work").arg(lower, upper));
        // Writes go to the upper layer, so what the row makes or removes stays inside this
        // namespace's overlay.
        QVERIFY2(::mount("overlay", QFile::encodeName(lower).constData(), "overlay", 0, options.constData()) == 0,
                 strerror(errno));
        overlaid << lower;
    }
    QVERIFY(QDir("/etc/ssl/certs").removeRecursively());
    for (const QString &entry : layout)
        QVERIFY2(make(entry.section('=', 0, 0), entry.section('=', 1)), qPrintable(entry));
    for (const QString &entry : variables) {
        const QString name = entry.section('=', 0, 0);
        // The variables' files live in the layers folder, named after the variable.
        const QString path = layers->filePath(name);
        QVERIFY2(make(path, entry.section('=', 1)), qPrintable(entry));
        qputenv(name.toLatin1().constData(), QFile::encodeName(path));
        // this-> is needed because the fetched row's variables shadow the member of that name.
        this->variables << name;
    }
    // The process's store is made anew, as at a program's start.
    MailSocket::setDefaultTrustedCas({});

    // The server presents the certificate the test CA signed and sends a single greeting line.
    S server(QList<S::Step>() << S::send("* OK hi\r\n"), testServerCertificate(certs.path()),
             testServerKey(certs.path()), true);
    MailSocket socket;
    const bool opened = socket.open("127.0.0.1", server.port(), true);
    if (trusted) {
        QVERIFY2(opened, qPrintable(socket.error()));
        QByteArray line;
        // Reading the greeting shows that the handshake passed verification and data flows.
        QVERIFY2(socket.readLine(&line, 100), qPrintable(socket.error()));
        QCOMPARE(line, QByteArray("* OK hi"));
        return;
    }
    QVERIFY(!opened);
    // Built from QSslError's own text, so the expected words are whatever Qt gives for a missing
    // local issuer.
    const QString refusal = "the server's certificate is not trusted: " +
                            QSslError(QSslError::UnableToGetLocalIssuerCertificate).errorString();
    QVERIFY2(socket.error().startsWith(refusal), qPrintable(socket.error()));
    // The note must appear only when no CA at all was read, not when CAs were read and none
    // matched.
    QCOMPARE(socket.error().contains("no CA could be read on this system"), noneRead);
}

QTEST_GUILESS_MAIN(TestSystemCas)
#include "tst_systemcas.moc"
