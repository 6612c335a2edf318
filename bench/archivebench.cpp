// Archiving benchmark: a real Dovecot in a private network namespace, one
// account filled with generated mail, then the real archive worker measured
// against the cheapest possible client. Prints figures; judges nothing.
// Run through bench/archive, which provides the namespace. With --rtt the
// server sits in a namespace of its own behind a relay that delays the link;
// with --load busy threads compete with the runs for the CPU.

#include "appdefaults.h"
#include "appprops.h"
#include "debug.h"
#include "delayrelay.h"
#include "dovecotserver.h"
#include "mailsocket.h"
#include "smallmail.h"
#include "sqlite.h"
#include "testmessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Figures
{
    double seconds = 0;
    double cpuSeconds = 0; // user and system time of the child
    double userSeconds = 0;
    double systemSeconds = 0;
    long peakKb = 0;
    bool ok = false;
    long long roundTrips = -1; // waited through, when a relay counts them
};

// The generated mail: the mix of the usual three mailboxes (mostly small
// text, some HTML with images, a few large attachments), small plain text
// only (--mailboxes) or ordinary small mail of 2-8 KB (--small).
enum class Mix { standard, smallText, small };

// What a measuring run was asked for on the command line.
struct Options
{
    QString protocol = QStringLiteral("imap");
    int messages = 5000;
    int rounds = 3;
    bool ram = false;
    int rttMs = -1;       // -1: straight to the server, no relay
    int mailboxes = 0;    // 0: the usual three of mixed mail
    QString other;        // another build's bench_archive, for the idle run
    QString worker;       // the bench_archive whose worker is measured, empty: this one
    int load = 0;         // busy threads beside the measured runs
    bool lean = false;    // only the runs the goals compare: no floor, no mbsync without fsync
    bool small = false;   // ordinary small mail in place of the mix
    QString emlFolder;    // only write the generated messages there, one file each
    QList<int> idleTable; // stored counts for the table of idle runs
};

// Threads that keep the CPU busy while they live, as other programs on a
// user's machine do. They run at the runs' own priority.
class CpuHog
{
public:
    explicit CpuHog(int threads)
    {
        for (int i = 0; i < threads; ++i) {
            busy.emplace_back([this, i] {
                quint64 x = quint64(i) + 1;
                while (!stopping.load(std::memory_order_relaxed)) {
                    for (int n = 0; n < 100000; ++n)
                        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
                }
                sink += x;
            });
        }
    }
    ~CpuHog()
    {
        stopping = true;
        for (std::thread &thread : busy)
            thread.join();
    }
    CpuHog(const CpuHog &) = delete;
    CpuHog &operator=(const CpuHog &) = delete;

private:
    std::atomic<bool> stopping{false};
    std::atomic<quint64> sink{0}; // keeps the loop from being optimised away
    std::vector<std::thread> busy;
};

// The machine's load averages (1, 5 and 15 minutes), as uptime shows them.
QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "n/a";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.mid(0, 3).join(' ');
}

long highWaterKb(const QByteArray &statusFile)
{
    long peak = 0;
    if (FILE *file = std::fopen(statusFile.constData(), "r")) {
        char line[256];
        long kb = 0;
        while (std::fgets(line, sizeof line, file)) {
            if (std::sscanf(line, "VmHWM: %ld", &kb) == 1)
                peak = kb;
        }
        std::fclose(file);
    }
    return peak;
}

// Our own children write their high-water mark here when they end: a
// forked child's rusage would count the parent's pages, and under a private
// PID namespace /proc/<pid> names another process.
void writePeak()
{
    const QByteArray file = qgetenv("QUORVANE_BENCH_PEAK_FILE");
    if (file.isEmpty())
        return;
    if (FILE *out = std::fopen(file.constData(), "w")) {
        std::fprintf(out, "%ld\n", highWaterKb("/proc/self/status"));
        std::fclose(out);
    }
}

// Runs a program as a child and measures that child alone.
Figures runChild(const QStringList &command, QStringList environment = QStringList())
{
    Figures figures;
    static int counter = 0;
    const QString peakFile = QStringLiteral("%1/bench-peak-%2-%3").arg(QDir::tempPath()).arg(getpid()).arg(++counter);
    environment << "QUORVANE_BENCH_PEAK_FILE=" + peakFile;
    std::vector<QByteArray> args;
    for (const QString &arg : command)
        args.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const QString &entry : environment) {
            const int eq = entry.indexOf('=');
            setenv(entry.left(eq).toLocal8Bit().constData(), entry.mid(eq + 1).toLocal8Bit().constData(), 1);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The child's own high-water mark: a forked child's rusage would count
    // the parent's pages it shared before exec.
    // Programs not our own are watched from outside (bench/archive mounts a
    // /proc of the namespace's own processes).
    const QByteArray statusFile = QStringLiteral("/proc/%1/status").arg(pid).toLatin1();
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        figures.peakKb = qMax(figures.peakKb, highWaterKb(statusFile));
        usleep(10000);
    }
    QFile peak(peakFile);
    if (peak.open(QIODevice::ReadOnly))
        figures.peakKb = peak.readAll().trimmed().toLong();
    peak.remove();
    figures.seconds = timer.nsecsElapsed() / 1e9;
    figures.userSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    figures.systemSeconds = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    figures.cpuSeconds = figures.userSeconds + figures.systemSeconds;
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return figures;
}

// The type of the file system path lies on, as /proc/self/mounts names it
// ("ext4", "tmpfs"): the mount whose point is the longest prefix of path.
QString fileSystemOf(const QString &path)
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QString best;
    QString type = QStringLiteral("unknown");
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3)
            continue;
        // Blanks in a mount point are written as \040.
        const QString point = QString::fromLocal8Bit(QByteArray(fields[1]).replace("\\040", " "));
        const bool within =
            canonical == point || point == QLatin1String("/") || canonical.startsWith(point + QLatin1Char('/'));
        if (within && point.size() >= best.size()) {
            best = point;
            type = QString::fromLatin1(fields[2]);
        }
    }
    return type;
}

QByteArray randomText(QRandomGenerator &random, int bytes)
{
    static const char *const words[] = {"archive", "message", "server",   "folder",     "meeting",  "report",
                                        "invoice", "project", "schedule", "attachment", "tomorrow", "thanks",
                                        "please",  "the",     "and",      "of",         "to",       "a",
                                        "in",      "is",      "for",      "on",         "with",     "we"};
    QByteArray text;
    int column = 0;
    while (text.size() < bytes) {
        const char *word = words[random.bounded(int(sizeof words / sizeof *words))];
        text += word;
        column += int(qstrlen(word)) + 1;
        if (column > 70) {
            text += "\r\n";
            column = 0;
        } else {
            text += ' ';
        }
    }
    return text + "\r\n";
}

QByteArray randomBytes(QRandomGenerator &random, int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        data[i] = char(random.bounded(256));
    return data;
}

// Mostly small text, some HTML with inline images, a few with attachments
// of up to a few MB; or only the small text; or ordinary small mail.
QByteArray makeMessage(QRandomGenerator &random, int n, const QString &mailbox, Mix mix)
{
    if (mix == Mix::small)
        return smallMail(random, n, mailbox);
    TestMessage message(QStringLiteral("%1 message %2").arg(mailbox).arg(n));
    message.from("Sender " + QByteArray::number(n % 97) + " <sender" + QByteArray::number(n % 97) + "@example.org>")
        .to("Alice <alice@example.org>")
        .date(QDateTime(QDate(2025, 1, 1).addDays(n % 600), QTime(n % 24, n % 60)).toString(Qt::RFC2822Date).toLatin1())
        .messageId("bench-" + QByteArray::number(n) + "@example.org");
    const int kind = mix == Mix::smallText ? 0 : random.bounded(100);
    if (kind < 80)
        return message.text(randomText(random, 1000 + random.bounded(7000))).bytes();
    if (kind < 97) {
        message.html("<html><body><p>" + randomText(random, 3000 + random.bounded(20000)) +
                     "</p><img src=\"cid:logo@x\"><img src=\"cid:chart@x\"></body></html>\r\n");
        for (const char *cid : {"logo@x", "chart@x"})
            message.inlineImage(cid, randomBytes(random, 5000 + random.bounded(60000)));
        return message.bytes();
    }
    message.text(randomText(random, 2000));
    message.attach(QStringLiteral("report-%1.pdf").arg(n), randomBytes(random, 200000 + random.bounded(3000000)),
                   "application/pdf");
    return message.bytes();
}

QSslConfiguration trustingConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(qEnvironmentVariable("QUORVANE_BENCH_CA"));
    configuration.setCaCertificates(configuration.caCertificates() + ca);
    return configuration;
}

// ---- child: one archive run of the real worker ----
int childRun(const QString &account)
{
    if (qEnvironmentVariableIntValue("QUORVANE_BENCH_CA_BOUND") != 1)
        MailSocket::setDefaultTrustedCas(QSslCertificate::fromPath(qEnvironmentVariable("QUORVANE_BENCH_CA")));
    QObject props;
    AppDefaults defaults(&props, QCoreApplication::applicationDirPath());
    AppProps::set(&props, "debugLevel", 1); // warnings only
    Debug debug(&props);
    QThread owner;
    Sqlite worker(&props, &debug, &owner, account);
    worker.sqlite_setup();
    writePeak();
    return 0;
}

// ---- child: the floor, one client fetching everything once ----
bool readUntil(QSslSocket &socket, const QByteArray &end, qint64 *bytes)
{
    QByteArray tail;
    while (true) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(60000))
            return false;
        const QByteArray chunk = socket.readAll();
        *bytes += chunk.size();
        tail = (tail + chunk).right(end.size() + 4096);
        if (tail.contains(end))
            return true;
    }
}

int childFloor(const QString &protocol, const QStringList &mailboxes)
{
    QSslSocket socket;
    socket.setSslConfiguration(trustingConfiguration());
    qint64 bytes = 0;
    if (protocol == "imap") {
        socket.connectToHostEncrypted(DovecotServer::host, 993);
        if (!socket.waitForEncrypted(20000) || !readUntil(socket, "\r\n", &bytes)) {
            std::fprintf(stderr, "floor: %s\n", qPrintable(socket.errorString()));
            return 1;
        }
        QByteArray commands =
            "a LOGIN \"" + QByteArray(DovecotServer::imapUser) + "\" \"" + DovecotServer::password + "\"\r\n";
        int tag = 0;
        for (const QString &mailbox : mailboxes) {
            commands += "e" + QByteArray::number(tag) + " EXAMINE \"" + mailbox.toUtf8() + "\"\r\n";
            commands += "f" + QByteArray::number(tag) + " FETCH 1:* BODY.PEEK[]\r\n";
            ++tag;
        }
        commands += "z LOGOUT\r\n";
        socket.write(commands);
        if (!readUntil(socket, "\r\nz OK", &bytes))
            return 1;
    } else {
        socket.connectToHostEncrypted(DovecotServer::host, 995);
        if (!socket.waitForEncrypted(20000) || !readUntil(socket, "\r\n", &bytes))
            return 1;
        socket.write("USER " + QByteArray(DovecotServer::popUser) + "\r\nPASS " + DovecotServer::password +
                     "\r\nSTAT\r\n");
        QByteArray status;
        while (!status.contains("\r\n+OK") || status.count("\r\n") < 3) {
            if (!socket.waitForReadyRead(20000))
                return 1;
            status += socket.readAll();
        }
        const int at = status.lastIndexOf("+OK ");
        const int count = status.mid(at + 4).split(' ').value(0).toInt();
        QByteArray commands;
        for (int i = 1; i <= count; ++i)
            commands += "RETR " + QByteArray::number(i) + "\r\n";
        commands += "QUIT\r\n";
        socket.write(commands);
        if (!readUntil(socket, "+OK Logging out", &bytes))
            return 1;
    }
    std::printf("floor bytes %lld\n", static_cast<long long>(bytes));
    writePeak();
    return 0;
}

qint64 storedRows(const QString &database)
{
    qint64 rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "count");
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery query("SELECT COUNT(*) FROM data", db);
            if (query.next())
                rows = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase("count");
    return rows;
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One measured program over the rounds.
struct Series
{
    QVector<double> seconds;
    QVector<double> cpu;
    QVector<double> user;
    QVector<double> system;
    QVector<long> peaks;
    QVector<double> roundTrips;
    bool ok = true;
    void add(const Figures &f)
    {
        seconds << f.seconds;
        cpu << f.cpuSeconds;
        user << f.userSeconds;
        system << f.systemSeconds;
        peaks << f.peakKb;
        if (f.roundTrips >= 0)
            roundTrips << double(f.roundTrips);
        ok = ok && f.ok;
    }
    double time() const { return median(seconds); }
    double cpuTime() const { return median(cpu); }
    double userTime() const { return median(user); }
    double systemTime() const { return median(system); }
    long peak() const
    {
        long p = 0;
        for (long k : peaks)
            p = qMax(p, k);
        return p;
    }
};

void report(const char *what, const Series &series, qint64 messages)
{
    if (series.seconds.isEmpty())
        return;
    const QByteArray peak =
        series.peak() > 0 ? QByteArray::number(qlonglong(series.peak())) + " KB peak" : QByteArray("peak n/a");
    QByteArray all;
    for (double s : series.seconds)
        all += QByteArray::number(s, 'f', 3) + ' ';
    const QByteArray trips = series.roundTrips.isEmpty()
                                 ? QByteArray()
                                 : " " + QByteArray::number(median(series.roundTrips), 'f', 0) + " round trips";
    std::printf("%-40s %8.3f s %9.1f msg/s %7.3f s cpu (user %.3f, sys %.3f) %14s%s  [%s]%s\n", what, series.time(),
                series.time() > 0 ? messages / series.time() : 0.0, series.cpuTime(), series.userTime(),
                series.systemTime(), peak.constData(), trips.constData(), all.trimmed().constData(),
                series.ok ? "" : "  (FAILED)");
}

// Whether the server's CA lies in the system's hashed CA folder, as the
// program finds a CA its user trusts.
bool caBound = false;

// Writes the account's config and makes its archive folder; the
// environment a child run needs to find them and trust the server.
QStringList writeConfig(const QString &configHome, const QString &archive, const QString &caFile, bool imap,
                        const QString &user)
{
    QDir().mkpath(archive);
    QDir().mkpath(configHome + "/Quorvane");
    QFile config(configHome + "/Quorvane/config.xml");
    config.open(QIODevice::WriteOnly);
    const DovecotAccount account = DovecotServer::account("bench", imap ? "IMAP" : "POP3", imap ? 993 : 995, user,
                                                          QString::fromLatin1(DovecotServer::password));
    config.write(QStringLiteral("<?xml version='1.0' encoding='UTF-8'?><config><handler def='bench'>%1</handler>"
                                "<admin><dbLoc value='%2'/></admin></config>")
                     .arg(account.xml(), archive)
                     .toUtf8());
    // The CA file stays named for an older build's worker (--worker), which
    // trusts only what it is given in code.
    return {"XDG_CONFIG_HOME=" + configHome, "QUORVANE_BENCH_CA=" + caFile,
            QStringLiteral("QUORVANE_BENCH_CA_BOUND=") + (caBound ? "1" : "0"), "QT_QPA_PLATFORM=offscreen"};
}

QString writeMbsyncRc(const QString &dir, const QString &name, const QString &user, const QString &caFile, bool fsync)
{
    const QString rc = dir + "/" + name;
    QFile file(rc);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("%6"
                              "IMAPAccount bench\nHost %1\nPort 993\nUser %2\nPass \"%3\"\nSSLType IMAPS\n"
                              "CertificateFile %4\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\n"
                              "Path %5/maildir/\nInbox %5/maildir/INBOX\nSubFolders Verbatim\n\n"
                              "Channel bench\nFar :remote:\nNear :local:\nPatterns *\nCreate Near\nSync Pull\n"
                              "SyncState *\n")
                   .arg(QStringLiteral("localhost"), user, DovecotServer::password, caFile, dir,
                        fsync ? QString() : QStringLiteral("FSync no\n\n"))
                   .toUtf8());
    return rc;
}

UniqueFd currentNetworkNamespace()
{
    return UniqueFd(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
}

// Starts the server in a network namespace of its own (the children it
// forks from this thread inherit it) and comes back; the server's
// namespace, invalid with the reason printed when that failed.
UniqueFd startServerAway(DovecotServer &server)
{
    UniqueFd home = currentNetworkNamespace();
    if (!home.valid() || ::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "relay: no network namespace for the server: %s\n", std::strerror(errno));
        return UniqueFd();
    }
    UniqueFd away = currentNetworkNamespace();
    const bool up = QProcess::execute("ip", {"link", "set", "lo", "up"}) == 0;
    const bool started = up && server.start();
    if (::setns(home.get(), CLONE_NEWNET) != 0) {
        // The clients would meet the server without the relay.
        std::fprintf(stderr, "relay: cannot return to the clients' namespace: %s\n", std::strerror(errno));
        std::exit(2);
    }
    if (!up)
        std::fprintf(stderr, "relay: cannot bring up the server's loopback\n");
    else if (!started)
        std::fprintf(stderr, "dovecot: %s\n", qPrintable(server.error()));
    return started ? std::move(away) : UniqueFd();
}

// The median time of a NOOP through the relay, in ms; -1 when it failed.
double measuredRoundTripMs()
{
    QTcpSocket socket;
    socket.connectToHost(QString::fromLatin1(DovecotServer::host), 143);
    auto answered = [&socket](const QByteArray &end) {
        QByteArray seen;
        while (!seen.contains(end)) {
            if (!socket.waitForReadyRead(10000))
                return false;
            seen += socket.readAll();
        }
        return true;
    };
    if (!socket.waitForConnected(10000) || !answered("\r\n"))
        return -1;
    QVector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        socket.write("p NOOP\r\n");
        if (!answered("p OK"))
            return -1;
        times << timer.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Starts the server, behind a relay when rttMs >= 0, and writes its CA
// certificate where the children read it; false, with the reason printed,
// when there is no server.
// A folder holding only the CA, hashed as OpenSSL looks it up, bound over
// /etc/ssl/certs in the bench's own mount namespace: the worker then trusts
// the server as the program would, and starts no TLS of Qt's for a CA given
// in code (which costs an idle run a sixth of its instructions). Where it
// cannot be bound, the worker is given the CA in code.
void bindCaFolder(const QString &caFile)
{
    if (qEnvironmentVariable("QUORVANE_NETNS") != "1")
        return;
    QProcess hash;
    hash.start("openssl", {"x509", "-hash", "-noout", "-in", caFile});
    hash.waitForFinished(20000);
    const QString name = QString::fromLatin1(hash.readAllStandardOutput().trimmed());
    const QString folder = QFileInfo(caFile).absolutePath() + "/certs";
    QDir().mkpath(folder);
    if (name.isEmpty() || !QFile::copy(caFile, folder + "/" + name + ".0") ||
        QProcess::execute("mount", {"--bind", folder, "/etc/ssl/certs"}) != 0) {
        std::fprintf(stderr, "the CA is given to the worker in code: no hashed folder bound over /etc/ssl/certs\n");
        return;
    }
    caBound = true;
}

bool startServer(DovecotServer &server, const QString &caFile, int rttMs, std::unique_ptr<DelayRelay> *relay)
{
    if (!DovecotServer::unavailableReason().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(DovecotServer::unavailableReason()));
        return false;
    }
    if (rttMs < 0) {
        if (!server.start()) {
            std::fprintf(stderr, "dovecot: %s\n", qPrintable(server.error()));
            return false;
        }
        std::printf("link: straight to the server (loopback, no relay)\n");
    } else {
        UniqueFd away = startServerAway(server);
        if (!away.valid())
            return false;
        // The clients keep connecting to 127.0.0.1 as before, so the
        // server's certificate still names what they asked for.
        *relay = std::make_unique<DelayRelay>(rttMs);
        QString error;
        if (!(*relay)->start({143, 993, 995}, std::move(away), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return false;
        }
        std::printf("link: relay, round trip set to %d ms, measured %.2f ms (median of 5 NOOPs)\n", rttMs,
                    measuredRoundTripMs());
    }
    QFile ca(caFile);
    ca.open(QIODevice::WriteOnly);
    ca.write(server.caCertificate().toPem());
    ca.close();
    bindCaFolder(caFile);
    return true;
}

// The generated mail of a run: the protocol's user and mailboxes (over
// IMAP three or as many as asked, POP3's one inbox) and their bytes, -1
// when the fill failed.
struct BenchMail
{
    bool imap = false;
    Mix mix = Mix::standard;
    QString user;
    QStringList mailboxes;
    qint64 bytes = -1;
};

// Hands the generated messages numbered first to first + count - 1 of a
// mailbox to take, a thousand at a time: one import of a whole large
// mailbox would pass 2 GB. Their bytes, -1 when take failed.
qint64 generate(const QString &mailbox, int first, int count, Mix mix, QRandomGenerator &random,
                const std::function<bool(const QList<QByteArray> &)> &take)
{
    qint64 bytes = 0;
    for (int from = first; from < first + count; from += 1000) {
        QList<QByteArray> messages;
        for (int n = from; n < first + count && n < from + 1000; ++n) {
            messages << makeMessage(random, n, mailbox, mix);
            bytes += messages.last().size();
        }
        if (!take(messages))
            return -1;
    }
    return bytes;
}

// Saves generated messages into a mailbox; their bytes, -1 with the reason
// printed when that failed.
qint64 saveGenerated(DovecotServer &server, const QString &user, const QString &mailbox, int first, int count, Mix mix,
                     QRandomGenerator &random)
{
    return generate(mailbox, first, count, mix, random, [&](const QList<QByteArray> &messages) {
        if (server.saveMany(user, mailbox, messages))
            return true;
        std::fprintf(stderr, "fill: %s\n", qPrintable(server.error()));
        return false;
    });
}

// The protocol's user and mailboxes and the mix, bytes not counted yet.
// --mailboxes N asks for that many mailboxes (of small text, unless
// --small).
BenchMail mailPlan(const Options &options)
{
    BenchMail mail;
    mail.imap = options.protocol == "imap";
    mail.mix = options.small ? Mix::small : options.mailboxes > 0 ? Mix::smallText : Mix::standard;
    mail.user = mail.imap ? DovecotServer::imapUser : DovecotServer::popUser;
    if (!mail.imap)
        mail.mailboxes = QStringList{"INBOX"};
    else if (options.mailboxes <= 0)
        mail.mailboxes = QStringList{"INBOX", "Work", "Lists/Debian"};
    else
        mail.mailboxes << "INBOX";
    for (int m = 2; mail.imap && m <= options.mailboxes; ++m)
        mail.mailboxes << QStringLiteral("Folder-%1").arg(m, 3, 10, QLatin1Char('0'));
    return mail;
}

// Spreads the generated messages over the plan's mailboxes, handing each
// batch to take(mailbox, batch); their bytes, -1 when take failed.
qint64 generateMail(const BenchMail &mail, int total, QRandomGenerator &random,
                    const std::function<bool(const QString &, const QList<QByteArray> &)> &take)
{
    qint64 mailBytes = 0;
    const QStringList &mailboxes = mail.mailboxes;
    for (int m = 0; m < mailboxes.size(); ++m) {
        const int count = total / mailboxes.size() + (m < total % mailboxes.size() ? 1 : 0);
        const qint64 bytes = generate(mailboxes[m], m * 100000, count, mail.mix, random,
                                      [&](const QList<QByteArray> &batch) { return take(mailboxes[m], batch); });
        if (bytes < 0)
            return -1;
        mailBytes += bytes;
    }
    return mailBytes;
}

// Fills the server's mailboxes as the options ask, the reason printed when
// that fails (bytes -1).
BenchMail fillMailboxes(DovecotServer &server, const Options &options, QRandomGenerator &random)
{
    BenchMail mail = mailPlan(options);
    mail.bytes =
        generateMail(mail, options.messages, random, [&](const QString &mailbox, const QList<QByteArray> &batch) {
            if (server.saveMany(mail.user, mailbox, batch))
                return true;
            std::fprintf(stderr, "fill: %s\n", qPrintable(server.error()));
            return false;
        });
    return mail;
}

// --eml FOLDER: the messages a run's server would hold, one file each in a
// folder per mailbox, for bench_emlsweep; no server, no runs.
int writeMail(const Options &options)
{
    if (QFileInfo::exists(options.emlFolder)) {
        std::fprintf(stderr, "%s exists already\n", qPrintable(options.emlFolder));
        return 2;
    }
    QRandomGenerator random(20261212);
    const BenchMail mail = mailPlan(options);
    int files = 0;
    const qint64 bytes =
        generateMail(mail, options.messages, random, [&](const QString &mailbox, const QList<QByteArray> &batch) {
            const QString folder = options.emlFolder + '/' + QString(mailbox).replace('/', '_');
            if (!QDir().mkpath(folder))
                return false;
            for (const QByteArray &message : batch) {
                QFile file(QStringLiteral("%1/%2.eml").arg(folder).arg(++files, 6, 10, QLatin1Char('0')));
                if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size())
                    return false;
            }
            return true;
        });
    if (bytes < 0) {
        std::fprintf(stderr, "cannot write the messages into %s\n", qPrintable(options.emlFolder));
        return 1;
    }
    std::printf("%d messages, %.1f MB (%.1f KB a message) in %s\n", files, bytes / 1e6,
                files ? bytes / 1024.0 / files : 0.0, qPrintable(options.emlFolder));
    return 0;
}

// Where the archive and mbsync's maildir go: on the disk, or with --ram in
// memory.
QString workBase(bool ram)
{
    return ram ? QStringLiteral("/dev/shm") : QStringLiteral("/var/tmp");
}

// Runs children with the account's environment and, when a relay counts
// them, the round trips each waited through.
struct Measure
{
    QStringList environment;
    const DelayRelay *relay = nullptr;

    Figures operator()(const QStringList &command) const
    {
        const long long before = relay ? relay->roundTrips() : 0;
        Figures figures = runChild(command, environment);
        if (relay)
            figures.roundTrips = relay->roundTrips() - before;
        return figures;
    }
};

// The server of a measuring run, behind a relay when asked, and the work
// folder that takes its CA certificate and the archive.
struct BenchSite
{
    explicit BenchSite(const Options &options)
        : rttMs(options.rttMs)
        , work(workBase(options.ram) + QStringLiteral("/quorvane-bench-XXXXXX"))
        , caFile(work.path() + "/ca.pem")
    {
    }
    bool start() { return startServer(server, caFile, rttMs, &relay); }
    QString archive() const { return work.path() + "/archive"; }
    // Writes the config of an account archived in archive(); the runs of
    // its children.
    Measure account(bool imap, const QString &user) const
    {
        return Measure{writeConfig(work.path() + "/config", archive(), caFile, imap, user), relay.get()};
    }

    const int rttMs;
    DovecotServer server;
    std::unique_ptr<DelayRelay> relay;
    QTemporaryDir work;
    const QString caFile;
};

// Only the idle run: this build's worker against another build's (another
// bench_archive) on the same archive, in alternating rounds.
int idleParent(const Options &options)
{
    BenchSite site(options);
    if (!site.start())
        return 2;
    QRandomGenerator random(20261212);
    const int total = options.messages;
    const BenchMail mail = fillMailboxes(site.server, options, random);
    if (mail.bytes < 0)
        return 2;
    const bool imap = mail.imap;
    const QStringList &mailboxes = mail.mailboxes;
    const QString archive = site.archive();
    const Measure measure = site.account(imap, mail.user);
    const QString self = QCoreApplication::applicationFilePath();
    const Figures first = measure({self, "--child-run", "bench"});
    const qint64 rows = storedRows(archive + "/bench.sqlite");
    std::printf("%s: %d messages in %d mailbox(es), first run %.2f s, %lld rows%s; %d idle round(s), medians\n",
                imap ? "IMAPS 993" : "POP3S 995", total, int(mailboxes.size()), first.seconds,
                static_cast<long long>(rows), first.ok && rows == total ? "" : " (FAILED)", options.rounds);
    Series base, mine;
    for (int round = 0; round < options.rounds; ++round) {
        base.add(measure({options.other, "--child-run", "bench"}));
        mine.add(measure({self, "--child-run", "bench"}));
    }
    report("idle run, other build", base, total);
    report("idle run, this build", mine, total);
    return storedRows(archive + "/bench.sqlite") == rows ? 0 : 1;
}

// The bench_archive whose worker a run measures.
QString workerProgram(const Options &options)
{
    if (options.worker.isEmpty())
        return QCoreApplication::applicationFilePath();
    std::printf("worker measured: %s\n", qPrintable(options.worker));
    return options.worker;
}

// Idle runs as the archive grows: small messages in one mailbox, stored up to
// each count in turn, then idle runs at that count. What an idle run costs
// should not grow with what is stored.
int idleTableParent(const Options &options)
{
    const QByteArray loadAtStart = loadAverage();
    BenchSite site(options);
    if (!site.start())
        return 2;
    const bool imap = options.protocol == "imap";
    const QString user = imap ? DovecotServer::imapUser : DovecotServer::popUser;
    const QString archive = site.archive();
    const Measure measure = site.account(imap, user);
    const QString worker = workerProgram(options);
    std::printf("%s: idle runs at %d stored counts, small messages in INBOX, on %s; %d round(s), medians; "
                "load average at the start: %s\n",
                imap ? "IMAPS 993" : "POP3S 995", int(options.idleTable.size()),
                qPrintable(fileSystemOf(site.work.path())), options.rounds, loadAtStart.constData());
    QRandomGenerator random(20261212);
    QList<Series> idle;
    int stored = 0;
    bool ok = true;
    for (int count : options.idleTable) {
        if (saveGenerated(site.server, user, "INBOX", stored, count - stored, Mix::smallText, random) < 0)
            return 2;
        stored = count;
        const Figures storing = measure({worker, "--child-run", "bench"});
        const qint64 rows = storedRows(archive + "/bench.sqlite");
        ok = ok && storing.ok && rows == count;
        std::printf("%d stored: the run that stored them %.2f s, %lld rows%s\n", count, storing.seconds,
                    static_cast<long long>(rows), storing.ok && rows == count ? "" : " (FAILED)");
        Series series;
        for (int round = 0; round < options.rounds; ++round)
            series.add(measure({worker, "--child-run", "bench"}));
        idle << series;
        // QUORVANE_BENCH_IDLE_INSTRUCTIONS=FOLDER: one more idle run under
        // callgrind, whose instruction count, unlike CPU seconds, the
        // machine's other work does not move.
        const QString counts = qEnvironmentVariable("QUORVANE_BENCH_IDLE_INSTRUCTIONS");
        if (!counts.isEmpty()) {
            const QString out = counts + "/idle-" + options.protocol + "-" + QString::number(count) + ".callgrind";
            measure({"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, worker, "--child-run", "bench"});
            QFile file(out);
            QByteArray total = "n/a";
            if (file.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : file.readAll().split('\n')) {
                    if (line.startsWith("summary:") || line.startsWith("totals:"))
                        total = line.mid(line.indexOf(':') + 1).trimmed();
                }
            }
            std::printf("%d stored: instructions of an idle run %s\n", count, total.constData());
        }
    }
    std::printf("%10s %10s %10s %10s %10s %12s %10s  %s\n", "stored", "idle s", "CPU s", "user s", "sys s",
                "round trips", "peak KB", "CPU of the rounds");
    for (int i = 0; i < idle.size(); ++i) {
        QByteArray all;
        for (double cpu : idle[i].cpu)
            all += QByteArray::number(cpu, 'f', 3) + ' ';
        std::printf("%10d %10.3f %10.3f %10.3f %10.3f %12s %10ld  [%s]%s\n", options.idleTable[i], idle[i].time(),
                    idle[i].cpuTime(), idle[i].userTime(), idle[i].systemTime(),
                    idle[i].roundTrips.isEmpty() ? "n/a"
                                                 : QByteArray::number(median(idle[i].roundTrips), 'f', 0).constData(),
                    idle[i].peak(), all.trimmed().constData(), idle[i].ok ? "" : "  (FAILED)");
    }
    if (idle.size() > 1 && idle.first().cpuTime() > 0)
        std::printf("summary | %s idle CPU at %d stored / at %d: %.2f (%.3f s, user %.3f, sys %.3f / %.3f s, user "
                    "%.3f, sys %.3f) | load %s to %s%s\n",
                    imap ? "IMAPS" : "POP3S", options.idleTable.last(), options.idleTable.first(),
                    idle.last().cpuTime() / idle.first().cpuTime(), idle.last().cpuTime(), idle.last().userTime(),
                    idle.last().systemTime(), idle.first().cpuTime(), idle.first().userTime(),
                    idle.first().systemTime(), loadAtStart.split(' ')[0].constData(),
                    loadAverage().split(' ')[0].constData(), ok ? "" : " (FAILED)");
    return ok ? 0 : 1;
}

// The rounds' own ratios a / b, each of one round's two runs, and their
// median: under load a round's runs share its conditions.
QByteArray roundRatios(const QVector<double> &a, const QVector<double> &b, double *middle)
{
    QVector<double> ratios;
    QByteArray all;
    for (int i = 0; i < qMin(a.size(), b.size()); ++i) {
        if (b[i] <= 0)
            continue;
        ratios << a[i] / b[i];
        all += QByteArray::number(ratios.last(), 'f', 2) + ' ';
    }
    *middle = median(ratios);
    return all.trimmed();
}

int parent(const Options &options)
{
    const QByteArray loadAtStart = loadAverage();
    BenchSite site(options);
    if (!site.start())
        return 2;

    const QString &protocol = options.protocol;
    const int total = options.messages;
    const int rounds = options.rounds;
    QRandomGenerator random(20261212);
    QElapsedTimer fill;
    fill.start();
    const BenchMail mail = fillMailboxes(site.server, options, random);
    if (mail.bytes < 0)
        return 2;
    const bool imap = mail.imap;
    const QString &user = mail.user;
    const QStringList &mailboxes = mail.mailboxes;
    const qint64 mailBytes = mail.bytes;
    std::printf("%s: %d messages%s, %.1f MB (%.1f KB a message) in %d mailbox(es), filled in %.1f s; %d round(s), "
                "medians\n",
                imap ? "IMAPS 993" : "POP3S 995", total, mail.mix == Mix::small ? " of small mail" : "",
                mailBytes / 1e6, total > 0 ? mailBytes / 1024.0 / total : 0.0, int(mailboxes.size()),
                fill.elapsed() / 1000.0, rounds);
    const QString fileSystem = fileSystemOf(site.work.path());
    std::printf("file system: %s (%s)\n", qPrintable(fileSystem), qPrintable(site.work.path()));
    QString where = site.relay ? QStringLiteral("%1, RTT %2 ms").arg(fileSystem).arg(options.rttMs) : fileSystem;
    if (options.load > 0)
        where += QStringLiteral(", %1 busy threads").arg(options.load);

    // The account and the archive, as the program keeps them.
    const QString archive = site.archive();
    const Measure measure = site.account(imap, user);
    const QString self = QCoreApplication::applicationFilePath();
    const QString worker = workerProgram(options);
    const QString database = archive + "/bench.sqlite";
    // mbsync reads the same messages over IMAPS, for POP3 too.
    const QString mbsyncPath = QStandardPaths::findExecutable("mbsync");
    const QString rcFsync = writeMbsyncRc(site.work.path(), "mbsyncrc", user, site.caFile, true);
    const QString rcNoFsync = writeMbsyncRc(site.work.path(), "mbsyncrc-nofsync", user, site.caFile, false);
    // Many small mailboxes: what a run costs for a single new message.
    const int newPerRound = options.mailboxes > 0 ? 1 : 20;

    std::unique_ptr<CpuHog> hog;
    if (options.load > 0) {
        hog = std::make_unique<CpuHog>(options.load);
        std::printf("load: %d busy threads beside every run\n", options.load);
    }
    std::printf("load average at the start: %s\n", loadAtStart.constData());
    Series first, idle, incremental, floor, mbsync, mbsyncNoFsync;
    qint64 afterFirst = 0, afterIncremental = 0;
    int added = 0;
    for (int round = 0; round < rounds; ++round) {
        QDir(archive).removeRecursively();
        QDir().mkpath(archive);
        // QUORVANE_BENCH_PERF=FILE: the first run of the first round under
        // perf record, for a profile.
        const QString perf = qEnvironmentVariable("QUORVANE_BENCH_PERF");
        if (round == 0 && !perf.isEmpty())
            first.add(measure({"perf", "record", "-F", "2000", "--call-graph",
                               qEnvironmentVariable("QUORVANE_BENCH_PERF_GRAPH", "fp"), "-o", perf, worker,
                               "--child-run", "bench"}));
        else
            first.add(measure({worker, "--child-run", "bench"}));
        afterFirst = storedRows(database);
        idle.add(measure({worker, "--child-run", "bench"}));
        QList<QByteArray> fresh;
        for (int i = 0; i < newPerRound; ++i)
            fresh << makeMessage(random, 900000 + added++, "INBOX", mail.mix);
        site.server.saveMany(user, "INBOX", fresh);
        incremental.add(measure({worker, "--child-run", "bench"}));
        afterIncremental = storedRows(database);
        if (!options.lean) {
            QStringList floorCommand{self, "--child-floor", protocol};
            floorCommand += mailboxes;
            floor.add(measure(floorCommand));
        }
        if (!mbsyncPath.isEmpty()) {
            for (const auto &run : {qMakePair(&mbsync, rcFsync), qMakePair(&mbsyncNoFsync, rcNoFsync)}) {
                if (options.lean && run.first == &mbsyncNoFsync)
                    continue;
                QDir(site.work.path() + "/maildir").removeRecursively();
                QDir().mkpath(site.work.path() + "/maildir");
                run.first->add(measure({mbsyncPath, "-q", "-c", run.second, "-a"}));
            }
        }
    }
    hog.reset();
    const int firstCount = total + added - newPerRound;
    std::printf("stored rows: %lld after the last first run, %lld after its incremental run (expected %d and %d)\n",
                static_cast<long long>(afterFirst), static_cast<long long>(afterIncremental), firstCount,
                firstCount + newPerRound);
    report("1. first archive run (worker)", first, firstCount);
    report("2. idle run (nothing new)", idle, firstCount);
    report(QStringLiteral("3. incremental run (%1 new)").arg(newPerRound).toLatin1().constData(), incremental,
           newPerRound);
    report(imap ? "4. floor: one pipelined FETCH client" : "4. floor: one pipelined RETR client", floor, firstCount);
    if (!mbsyncPath.isEmpty()) {
        report("5. mbsync first sync (IMAPS), fsync", mbsync, firstCount);
        report("6. mbsync first sync (IMAPS), FSync no", mbsyncNoFsync, firstCount);
    } else {
        std::printf("5. mbsync: not installed (apt-get install isync)\n");
    }
    if (mbsync.time() > 0 && mbsyncNoFsync.time() > 0)
        std::printf("ratio first run / mbsync (fsync), %s: %.2f (FSync no: %.2f)\n", qPrintable(where),
                    first.time() / mbsync.time(), first.time() / mbsyncNoFsync.time());
    else if (mbsync.time() > 0)
        std::printf("ratio first run / mbsync (fsync), %s: %.2f\n", qPrintable(where), first.time() / mbsync.time());
    else
        std::printf("ratio first run / mbsync: n/a (mbsync not installed)\n");
    if (floor.time() > 0)
        std::printf("ratio first run / floor, %s: %.2f\n", qPrintable(where), first.time() / floor.time());
    const QByteArray loadAtEnd = loadAverage();
    std::printf("load average at the end: %s\n", loadAtEnd.constData());
    if (mbsync.time() <= 0)
        return 0;

    // The goals' figures in one line: each ratio the median of the rounds'
    // own ratios.
    double timeRatio = 0, cpuRatio = 0;
    const QByteArray timeRounds = roundRatios(first.seconds, mbsync.seconds, &timeRatio);
    const QByteArray cpuRounds = roundRatios(first.cpu, mbsync.cpu, &cpuRatio);
    std::printf("rounds' ratios first run / mbsync (fsync): %s; CPU: %s\n", timeRounds.constData(),
                cpuRounds.constData());
    const QByteArray trips = first.roundTrips.isEmpty()
                                 ? QByteArray()
                                 : QStringLiteral(" | round trips %1 vs mbsync %2 | idle %3, incremental %4")
                                       .arg(median(first.roundTrips))
                                       .arg(median(mbsync.roundTrips))
                                       .arg(median(idle.roundTrips))
                                       .arg(median(incremental.roundTrips))
                                       .toLatin1();
    std::printf("summary | %s %d%s in %d mailbox(es) | %s | first / mbsync (fsync) %.2f | CPU %.2f / %.2f s = %.2f "
                "(user %.2f / %.2f, sys %.2f / %.2f) | first-run peak %.0f MB%s | load %s to %s\n",
                imap ? "IMAPS" : "POP3S", total, mail.mix == Mix::small ? " small" : "", int(mailboxes.size()),
                qPrintable(where), timeRatio, first.cpuTime(), mbsync.cpuTime(), cpuRatio, first.userTime(),
                mbsync.userTime(), first.systemTime(), mbsync.systemTime(), first.peak() / 1024.0, trips.constData(),
                loadAtStart.split(' ')[0].constData(), loadAtEnd.split(' ')[0].constData());
    return 0;
}

// Peak memory of a run that archives one message with a 50 MB or a 200 MB
// attachment (or a 50 MB inline image), against the peak of an idle run.
int memoryParent(const Options &options)
{
    BenchSite site(options);
    if (!site.start())
        return 2;
    const bool imap = options.protocol == "imap";
    QRandomGenerator random(50);
    // One message at a time: the 200 MB one alone is 270 MB in base64.
    auto bigMessage = [&random](int megabytes, bool inlined) {
        QByteArray data(megabytes * 1024 * 1024, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        TestMessage message(inlined ? "inline" : "attachment");
        message.from("Big <big@example.org>")
            .messageId("big-" + QByteArray::number(megabytes) + (inlined ? "-inline" : "-attachment") + "@example.org");
        if (inlined)
            message.html("<img src=\"cid:big@x\">\r\n").inlineImage("big@x", data);
        else
            message.text("See the file.\r\n").attach("big.bin", data);
        return message.bytes();
    };
    struct Kind
    {
        const char *name;
        int megabytes;
        bool inlined;
    };
    const QString worker = workerProgram(options);
    int n = 0;
    for (const Kind &kind : {Kind{"50 MB attachment", 50, false}, Kind{"50 MB inline image", 50, true},
                             Kind{"200 MB attachment", 200, false}}) {
        const QString user = QStringLiteral("mem%1").arg(++n);
        qint64 messageBytes = 0;
        {
            const QByteArray message = bigMessage(kind.megabytes, kind.inlined);
            messageBytes = message.size();
            if (!site.server.addUser(user, QString::fromLatin1(DovecotServer::password), true) ||
                !site.server.saveMany(user, "INBOX", {message})) {
                std::fprintf(stderr, "fill: %s\n", qPrintable(site.server.error()));
                return 2;
            }
        }
        const QString archive = site.work.path() + "/archive" + QString::number(n);
        const QStringList environment =
            writeConfig(site.work.path() + "/config" + QString::number(n), archive, site.caFile, imap, user);
        const Figures first = runChild({worker, "--child-run", "bench"}, environment);
        const Figures idle = runChild({worker, "--child-run", "bench"}, environment);
        const double size = messageBytes / 1024.0;
        std::printf("%s, %s (message %.1f MB): first run %ld KB peak, idle run %ld KB peak, "
                    "over idle %.2fx the message%s\n",
                    imap ? "IMAPS" : "POP3S", kind.name, messageBytes / 1048576.0, first.peakKb, idle.peakKb,
                    (first.peakKb - idle.peakKb) / size,
                    first.ok && idle.ok && storedRows(archive + "/bench.sqlite") == 1 ? "" : "  (FAILED)");
        QDir(archive).removeRecursively();
    }
    return 0;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == "--child-run")
        return childRun(args.value(2));
    if (args.value(1) == "--child-floor")
        return childFloor(args.value(2), args.mid(3));

    Options options;
    bool memory = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--protocol")
            options.protocol = args.value(++i);
        else if (args[i] == "--messages")
            options.messages = args.value(++i).toInt();
        else if (args[i] == "--rounds")
            options.rounds = qMax(1, args.value(++i).toInt());
        else if (args[i] == "--memory")
            memory = true;
        else if (args[i] == "--idle-against")
            options.other = args.value(++i);
        else if (args[i] == "--ram")
            options.ram = true;
        else if (args[i] == "--rtt")
            options.rttMs = qMax(0, args.value(++i).toInt());
        else if (args[i] == "--mailboxes")
            options.mailboxes = qMax(1, args.value(++i).toInt());
        else if (args[i] == "--load")
            options.load = qMax(0, args.value(++i).toInt());
        else if (args[i] == "--lean")
            options.lean = true;
        else if (args[i] == "--small")
            options.small = true;
        else if (args[i] == "--eml")
            options.emlFolder = args.value(++i);
        else if (args[i] == "--worker")
            options.worker = args.value(++i);
        else if (args[i] == "--idle-table") {
            for (const QString &count : args.value(++i).split(','))
                options.idleTable << qMax(1, count.toInt());
            std::sort(options.idleTable.begin(), options.idleTable.end());
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!options.emlFolder.isEmpty())
        return writeMail(options);
    if (memory)
        return memoryParent(options);
    if (!options.idleTable.isEmpty())
        return idleTableParent(options);
    return !options.other.isEmpty() ? idleParent(options) : parent(options);
}
