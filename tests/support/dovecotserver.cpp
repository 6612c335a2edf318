/*
 * Runs a private Dovecot instance for tests from a fresh temporary folder. start checks the
 * environment and builds the run and state folders, certificates, config and two fixed users. It
 * then launches dovecot, waits for its four ports and reads the master pid. stop, also called by
 * the destructor, signals that pid. In between, helpers drive doveadm through run to create, save,
 * import, expunge and read the flags of mail. Each helper reports failure by returning false and
 * leaving text in lastError. Paths come from folder(), so helpers need start to have made the
 * folder first.
 */
#include "dovecotserver.h"

#include "imaputf7.h"
#include "mailsocket.h"
#include "testcertificates.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// The address that waitForPorts probes and that account() fills in.
const char *const DovecotServer::host = "127.0.0.1";
const char *const DovecotServer::imapUser = "alice";
const char *const DovecotServer::popUser = "popper";
const char *const DovecotServer::password = "secret pass";
const char *const DovecotServer::newUserPassword = "secret-pass";

namespace {

// Mail users must not be root; any unused id does.
const uint mailUid = 4242;

// Searches only these system folders; an empty result means the program is missing, which
// unavailableReason reports.
QString findProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name, QStringList() << "/usr/sbin"
                                                              << "/usr/bin"
                                                              << "/sbin"
                                                              << "/bin");
}

// Truncates first, so a shorter rewrite leaves no old tail; a short write counts as failure.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Gives the path, and for a folder everything below it, to the mail user. The first entry that
// cannot be changed stops the walk with false.
bool chownTree(const QString &path)
{
    if (::chown(QFile::encodeName(path).constData(), mailUid, mailUid) != 0)
        return false;
    if (!QFileInfo(path).isDir())
        return true;
    for (const QFileInfo &entry : QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!chownTree(entry.filePath()))
            return false;
    }
    return true;
}

}

QString DovecotAccount::xml() const
{
    // Escapes for single-quoted attributes: toHtmlEscaped covers &, <, > and double quotes, and
    // the apostrophe is added by hand. For example, O'Neil & co becomes O&#39;Neil &amp; co.
    auto value = [](const QString &text) {
        return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    };
    return QStringLiteral("<acct name='%1'><server value='%2'/><host value='%3'/><port value='%4'/>"
                          "<login value='%5'/><passwd value='%6'/></acct>")
        .arg(value(name), value(server), value(host), QString::number(port), value(login), value(password));
}

// A null login falls back to the account name and a null password to newUserPassword; an empty but
// non-null string is kept as given.
DovecotAccount DovecotServer::account(const QString &name, const QString &server, int port, const QString &login,
                                      const QString &password)
{
    return DovecotAccount{name,
                          server,
                          QString::fromLatin1(host),
                          port,
                          login.isNull() ? name : login,
                          password.isNull() ? QString::fromLatin1(newUserPassword) : password};
}

DovecotServer::DovecotServer() = default;

// Stopping here ends the server even when a test never calls stop.
DovecotServer::~DovecotServer()
{
    stop();
}

// Checks run in order, so the first missing piece is the one reported; an empty result lets start
// proceed.
QString DovecotServer::unavailableReason()
{
    if (qgetenv("QUORVANE_NETNS") != "1")
        return QStringLiteral("needs a private network namespace: run as root through tests/support/netns-run "
                              "(ctest does)");
    if (findProgram("dovecot").isEmpty() || findProgram("doveadm").isEmpty())
        return QStringLiteral("dovecot and doveadm are not installed (dovecot-imapd, dovecot-pop3d)");
    if (findProgram("openssl").isEmpty())
        return QStringLiteral("openssl is not installed");
    return QString();
}

QString DovecotServer::folder() const
{
    // Empty until start has made the folder.
    return dir ? dir->path() : QString();
}

QString DovecotServer::home(const QString &user) const
{
    return folder() + "/home/" + user;
}

QByteArray DovecotServer::log() const
{
    QFile file(folder() + "/dovecot.log");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits up to 10 s for the program to start and 120 s for it to finish, killing it on a hang.
// Standard output is handed back even on failure. A crash or non-zero exit puts the command line
// and stderr in lastError.
bool DovecotServer::run(const QString &program, const QStringList &arguments, const QByteArray &input,
                        QByteArray *output)
{
    QProcess process;
    process.setWorkingDirectory(folder());
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        lastError = QStringLiteral("%1 did not start").arg(program);
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    // Closing stdin even with no input lets a program that reads it see end of file instead of
    // waiting.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        lastError = QStringLiteral("%1 did not finish").arg(program);
        return false;
    }
    const QByteArray out = process.readAllStandardOutput();
    if (output)
        *output = out;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        lastError = QStringLiteral("%1 %2 failed: %3")
                        .arg(program, arguments.join(QLatin1Char(' ')),
                             QString::fromUtf8(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

bool DovecotServer::makeCertificates()
{
    return makeTestCertificates(folder(), &lastError);
}

bool DovecotServer::writeConfig()
{
    const QString d = folder();
    config = d + "/dovecot.conf";
    // Every path points inside the server folder once @DIR@ is replaced. passdb and userdb both
    // read the users file that addUsers appends to, and passwords there are stored in PLAIN form.
    QString text =
        QStringLiteral("base_dir = @DIR@/run\n"
                       "state_dir = @DIR@/state\n"
                       "log_path = @DIR@/dovecot.log\n"
                       "info_log_path = @DIR@/dovecot.log\n"
                       "protocols = imap pop3\n"
                       "listen = 127.0.0.1\n"
                       "default_login_user = dovenull\n"
                       "default_internal_user = dovecot\n"
                       "first_valid_uid = 1000\n"
                       "ssl = yes\n"
                       "ssl_cert = <@DIR@/server.pem\n"
                       "ssl_key = <@DIR@/server.key\n"
                       "disable_plaintext_auth = no\n"
                       "auth_mechanisms = plain login\n"
                       "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u @DIR@/users\n}\n"
                       "userdb {\n  driver = passwd-file\n  args = username_format=%u @DIR@/users\n}\n"
                       "mail_location = maildir:~/Maildir\n"
                       "namespace inbox {\n  inbox = yes\n  separator = /\n}\n"
                       "pop3_uidl_format = %08Xu%08Xv\n");
    text.replace(QStringLiteral("@DIR@"), d);
    return writeText(config, text.toUtf8());
}

bool DovecotServer::addUser(const QString &user, const QString &password, bool popNoFlagUpdates)
{
    return addUsers(QStringList() << user, password, popNoFlagUpdates);
}

bool DovecotServer::addUsers(const QStringList &users, const QString &password, bool popNoFlagUpdates)
{
    // The user file's fields are separated by colons, its users by lines.
    if (password.contains(QLatin1Char(':')) || password.contains(QLatin1Char('\n'))) {
        lastError = QStringLiteral("a password in the user file cannot hold a colon or a line break");
        return false;
    }
    // Opened for appending, so users added after start join those written at start.
    QFile file(folder() + "/users");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        lastError = QStringLiteral("cannot write the user file");
        return false;
    }
    for (const QString &user : users) {
        const QString h = home(user);
        if (!QDir().mkpath(h) || !chownTree(h)) {
            lastError = QStringLiteral("cannot make the home of %1").arg(user);
            return false;
        }
        // Builds user:{PLAIN}password:uid:gid::home:: with mailUid for both ids. For example, bob
        // with password pw gives bob:{PLAIN}pw:mailUid:mailUid::<home>::. The pop3 option, when
        // asked for, fills the last field.
        QByteArray line = user.toUtf8() + ":{PLAIN}" + password.toUtf8() + ':' + QByteArray::number(mailUid) + ':' +
                          QByteArray::number(mailUid) + "::" + QFile::encodeName(h) + "::";
        if (popNoFlagUpdates)
            line += "userdb_pop3_no_flag_updates=yes";
        line += '\n';
        if (file.write(line) != line.size()) {
            lastError = QStringLiteral("cannot write the user file");
            return false;
        }
    }
    file.close();
    if (running) {
        // Dovecot looks at the file at most once a second (it compares
        // whole seconds): after a lookup in this second it would not see
        // the new users before the next one begins.
        const qint64 written = QDateTime::currentMSecsSinceEpoch() / 1000;
        while (QDateTime::currentMSecsSinceEpoch() / 1000 <= written)
            QThread::msleep(10);
    }
    return true;
}

// Probes the four ports in turn, each until it accepts a connection. The deadline covers all ports
// together, not each port separately.
bool DovecotServer::waitForPorts(int seconds)
{
    QElapsedTimer timer;
    timer.start();
    const quint16 ports[] = {143, 993, 110, 995};
    for (quint16 port : ports) {
        for (;;) {
            QTcpSocket probe;
            probe.connectToHost(QString::fromLatin1(host), port);
            if (probe.waitForConnected(1000)) {
                probe.abort();
                break;
            }
            if (timer.elapsed() > seconds * 1000) {
                lastError = QStringLiteral("dovecot does not listen on port %1").arg(port);
                return false;
            }
            QThread::msleep(50);
        }
    }
    return true;
}

bool DovecotServer::start()
{
    const QString reason = unavailableReason();
    if (!reason.isEmpty()) {
        lastError = reason;
        return false;
    }
    // Short path: Dovecot's sockets live below it.
    dir.reset(new QTemporaryDir(QStringLiteral("/tmp/qdc-XXXXXX")));
    if (!dir->isValid()) {
        lastError = QStringLiteral("no temporary folder");
        return false;
    }
    // The mail processes run as the mail user and must reach the homes.
    ::chmod(QFile::encodeName(folder()).constData(), 0755);
    // The certificates and config must be in the folder before dovecot reads them, and the two
    // fixed users are written before it starts.
    if (!QDir().mkpath(folder() + "/run") || !QDir().mkpath(folder() + "/state") || !makeCertificates() ||
        !writeConfig() || !addUser(QString::fromLatin1(imapUser), QString::fromLatin1(password)) ||
        !addUser(QString::fromLatin1(popUser), QString::fromLatin1(password), true))
        return false;
    if (!run(findProgram("dovecot"), QStringList() << "-c" << config, QByteArray(), nullptr))
        return false;
    // Set before waiting, so a failure below still lets stop shut the launched server down.
    running = true;
    const bool listening = waitForPorts(15);
    // The master writes its pid file once it runs in the background, which
    // may be after its listeners answer.
    QElapsedTimer waited;
    waited.start();
    // Polls the pid file for up to 10 s, and only once the ports answered.
    while (listening && masterPid <= 0 && waited.elapsed() < 10000) {
        QFile pidFile(folder() + "/run/master.pid");
        if (pidFile.open(QIODevice::ReadOnly))
            masterPid = pidFile.readAll().trimmed().toLongLong();
        if (masterPid <= 0)
            QThread::msleep(20);
    }
    if (!listening || masterPid <= 0) {
        if (listening)
            lastError = QStringLiteral("dovecot wrote no pid file");
        // Up to the last 2000 bytes of the log are appended to whatever error the port or pid wait
        // left.
        lastError += QStringLiteral("; log: ") + QString::fromUtf8(log().right(2000));
        stop();
        return false;
    }
    return true;
}

// Returns true when nothing ran or the master went away. Returns false when no pid was known or
// the master had to be killed.
bool DovecotServer::stop()
{
    if (!running)
        return true;
    running = false;
    if (masterPid <= 0) {
        // No pid: let Dovecot find its master itself.
        run(findProgram("dovecot"), QStringList() << "-c" << config << "stop", QByteArray(), nullptr);
        return false;
    }
    const pid_t pid = pid_t(masterPid);
    // Cleared along with running, so the object reads as stopped whatever happens below.
    masterPid = 0;
    ::kill(pid, SIGTERM);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // In netns-run's process namespace the test is the master's
        // parent and must reap it; elsewhere this does nothing.
        ::waitpid(pid, nullptr, WNOHANG);
        // Signal 0 only tests whether the process exists; failure means the master is gone.
        if (::kill(pid, 0) != 0)
            break;
        if (timer.elapsed() > 15000) {
            ::kill(pid, SIGKILL);
            lastError = QStringLiteral("dovecot did not stop within 15 s");
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

QSslCertificate DovecotServer::caCertificate() const
{
    return testCaCertificate(folder());
}

QSslConfiguration DovecotServer::sslConfiguration() const
{
    return sslConfigurationTrusting(folder());
}

void DovecotServer::trustTestCaByDefault() const
{
    MailSocket::setDefaultTrustedCas({caCertificate()});
}

bool DovecotServer::doveadm(const QStringList &arguments, const QByteArray &input, QByteArray *output)
{
    // Each doveadm call names this instance's config, so it acts on this server's users and mail.
    return run(findProgram("doveadm"), QStringList() << "-c" << config << arguments, input, output);
}

bool DovecotServer::createMailbox(const QString &user, const QString &mailbox)
{
    return doveadm(QStringList() << "mailbox"
                                 << "create"
                                 << "-u" << user << mailbox);
}

bool DovecotServer::save(const QString &user, const QString &mailbox, const QByteArray &message)
{
    // doveadm save does not make the mailbox; make it once (it may exist).
    const QString key = user + QLatin1Char('\n') + mailbox;
    // INBOX in any letter case is skipped. A pair is marked as made even when creation failed.
    if (mailbox.compare("INBOX", Qt::CaseInsensitive) != 0 && !madeMailboxes.contains(key)) {
        createMailbox(user, mailbox);
        madeMailboxes.insert(key);
    }
    return doveadm(QStringList() << "save"
                                 << "-u" << user << "-m" << mailbox,
                   message);
}

bool DovecotServer::saveMany(const QString &user, const QString &mailbox, const QList<QByteArray> &messages)
{
    // An mbox tree holding just this mailbox, imported in one go.
    const QString root = folder() + QStringLiteral("/import%1").arg(++importCounter);
    const QString file = root + '/' + QString::fromLatin1(ImapUtf7::encode(mailbox));
    // Makes the folder that holds the file, which is root itself unless the encoded name contains
    // slashes.
    if (!QDir().mkpath(QFileInfo(file).path())) {
        lastError = QStringLiteral("cannot make %1").arg(root);
        return false;
    }
    QByteArray mbox;
    for (const QByteArray &message : messages) {
        QByteArray text = message;
        // The mbox text uses bare line feeds, so CRLF line ends become LF.
        text.replace("\r\n", "\n");
        // mbox would split at a body line starting "From ".
        if (text.startsWith("From "))
            text.prepend('>');
        // For example, a body line From here becomes >From here.
        text.replace("\nFrom ", "\n>From ");
        if (!text.endsWith('\n'))
            text += '\n';
        // Each message gets a separator line before it and a blank line after it.
        mbox += "From MAILER-DAEMON Mon Mar  2 10:00:00 2026\n" + text + '\n';
    }
    // Handed to the mail user, like the homes.
    if (!writeText(file, mbox) || !chownTree(root)) {
        lastError = QStringLiteral("cannot write %1").arg(file);
        return false;
    }
    // For INBOX the file itself serves as the inbox. Otherwise INBOX points at a path that is
    // never written, so the import holds no inbox of its own.
    const QString inbox = mailbox.compare("INBOX", Qt::CaseInsensitive) == 0 ? file : root + "/.no-inbox";
    // The empty argument is the destination parent, so the mailbox keeps its name at the user's
    // top level; the query all imports every message.
    return doveadm(QStringList() << "import"
                                 << "-u" << user << QStringLiteral("mbox:%1:INBOX=%2").arg(root, inbox) << ""
                                 << "all");
}

bool DovecotServer::expunge(const QString &user, const QString &mailbox, const QString &sequenceSet)
{
    return doveadm(QStringList() << "expunge"
                                 << "-u" << user << "mailbox" << mailbox << sequenceSet);
}

// Returns one entry per message: the text after flags: in doveadm's output. On failure it returns
// a single error entry, so a comparison shows the cause.
QStringList DovecotServer::flags(const QString &user, const QString &mailbox)
{
    QByteArray out;
    if (!doveadm(QStringList() << "fetch"
                               << "-u" << user << "flags"
                               << "mailbox" << mailbox << "all",
                 QByteArray(), &out))
        return QStringList() << QStringLiteral("error: %1").arg(lastError);
    QStringList result;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("flags:"))
            result << QString::fromUtf8(line.mid(6).trimmed());
    }
    return result;
}
