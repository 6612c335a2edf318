#ifndef DOVECOTSERVER_H
#define DOVECOTSERVER_H

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// An account on the test server as the program keeps it: the config.xml
// element, or the fields of an AcctDetails (any map with insert(key,
// value), so that this library needs no part of the program).
struct DovecotAccount
{
    QString name;   // "acct"
    QString server; // "IMAP" or "POP3"
    QString host;
    int port;
    QString login;
    QString password;

    QString xml() const; // <acct name=...>...</acct>
    template<typename Details> void fill(Details *details) const
    {
        details->insert(QStringLiteral("acct"), name);
        details->insert(QStringLiteral("server"), server);
        details->insert(QStringLiteral("host"), host);
        details->insert(QStringLiteral("port"), QString::number(port));
        details->insert(QStringLiteral("login"), login);
        details->insert(QStringLiteral("passwd"), password);
    }
};

// A real Dovecot (IMAP and POP3) for tests, on 127.0.0.1 ports 143, 993,
// 110 and 995 inside the private network namespace that netns-run makes.
// Everything lives in a temporary folder: its own configuration, a test CA
// and a server certificate for 127.0.0.1 and localhost made per run,
// passwd-file users with Maildir homes. Tests trust the CA in process.
class DovecotServer
{
public:
    static const char *const host;     // "127.0.0.1"
    static const char *const imapUser; // IMAP tests' user
    static const char *const popUser;  // POP3 tests' user, pop3_no_flag_updates
    // imapUser's and popUser's: with a blank, which LOGIN must quote and
    // PASS must carry whole.
    static const char *const password;
    // addUser's when none is given: without a blank, which the account
    // editor refuses.
    static const char *const newUserPassword;

    DovecotServer();
    ~DovecotServer();
    DovecotServer(const DovecotServer &) = delete;
    DovecotServer &operator=(const DovecotServer &) = delete;

    // An account of a user of this server on host: login the name unless
    // given, the password of added users unless given.
    static DovecotAccount account(const QString &name, const QString &server, int port,
                                  const QString &login = QString(), const QString &password = QString());

    // Empty when a server can run here, else why not (for QSKIP).
    static QString unavailableReason();

    bool start();
    // Ends the master and waits for it; false when it had to be killed.
    bool stop();
    bool isRunning() const { return running; }
    QString error() const { return lastError; }
    QString folder() const;
    QByteArray log() const;

    QSslCertificate caCertificate() const;
    // The default configuration plus the test CA.
    QSslConfiguration sslConfiguration() const;
    // Adds the test CA to the process-wide default, which every client
    // made afterwards uses (for code that does not take a configuration).
    void trustTestCaByDefault() const;

    // Another user (its mail home made, POP3 flag updates as asked); the
    // server reads the changed user file by itself once a new second has
    // begun, which this waits for.
    bool addUser(const QString &user, const QString &password = QString::fromLatin1(newUserPassword),
                 bool popNoFlagUpdates = false);
    // Several at once: one wait for the server to see them.
    bool addUsers(const QStringList &users, const QString &password = QString::fromLatin1(newUserPassword),
                  bool popNoFlagUpdates = false);

    // doveadm with this server's configuration; names are UTF-8.
    bool doveadm(const QStringList &arguments, const QByteArray &input = QByteArray(), QByteArray *output = nullptr);
    bool createMailbox(const QString &user, const QString &mailbox);
    // One message (the mailbox is made when missing).
    bool save(const QString &user, const QString &mailbox, const QByteArray &message);
    // Many messages at once, in order (one import instead of a process per
    // message). Lines are stored with LF; IMAP and POP3 give them as CRLF.
    bool saveMany(const QString &user, const QString &mailbox, const QList<QByteArray> &messages);
    bool expunge(const QString &user, const QString &mailbox, const QString &sequenceSet);
    // Each message's flags in sequence order, as another session sees them
    // (space-separated, e.g. "\Recent" or "\Seen \Recent").
    QStringList flags(const QString &user, const QString &mailbox);

private:
    bool run(const QString &program, const QStringList &arguments, const QByteArray &input, QByteArray *output);
    bool makeCertificates();
    bool writeConfig();
    bool waitForPorts(int seconds);
    QString home(const QString &user) const;

    std::unique_ptr<QTemporaryDir> dir;
    QString config;
    bool running = false;
    qint64 masterPid = 0;
    QString lastError;
    int importCounter = 0;
    QSet<QString> madeMailboxes;
};

#endif
