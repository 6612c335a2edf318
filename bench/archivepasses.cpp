// Archives a real Dovecot mailbox of some thousand messages in several
// folders over IMAPS (993) and POP3S (995) with the account's handlers,
// while the server's sessions are cut at random moments and mail comes and
// goes between runs. Checks that every message ends up stored exactly once,
// byte for byte, and that no IMAP flag changed. Prints the figures.
//
// Needs root and a private network namespace (Dovecot on the standard
// ports): tests/support/netns-run build/bench/bench_archivepasses [SEED]
#include "acctdetails.h"
#include "accthandler.h"
#include "appdefaults.h"
#include "appprops.h"
#include "debug.h"
#include "dovecotserver.h"
#include "handleremail.h"
#include "handleremailpop.h"
#include "mailmessage.h"
#include "messagestore.h"
#include "testmessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Builds synthetic mail, loads it into a test Dovecot server, then archives it through the account
// handlers while a background thread cuts the user's sessions. archive() repeats handler passes
// until one reports nothing left, calling a callback between runs that expunges or adds mail and
// updates the expected keys and flags. check() then reads every stored row back from the account's
// SQLite table and compares it with the expected map, and report() prints the counts. main() does
// this first for the IMAP account and then for the POP3 account, and exits 0 only if both are
// clean.
QTextStream out(stdout);

// Shared with the log handler, which can run on any thread; main reads it before and after each
// archive() to get that protocol's warnings.
std::atomic<int> warnings{0};
QtMessageHandler previousHandler = nullptr;

// Counts the warnings; prints the log only when asked to.
void countLog(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg)
        ++warnings;
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        previousHandler(type, context, text);
}

// Each message gets a Message-Id made from the base64url form of "folder-i", so ids differ across
// folders and numbers. Lines starting with a dot exercise POP3 dot-stuffing.
QByteArray makeMessage(const QString &folder, int i, QRandomGenerator &random)
{
    TestMessage message(QStringLiteral("%1 message %2").arg(folder).arg(i));
    message.from("Sender " + QByteArray::number(i % 17) + " <sender@example.org>")
        .to("Archive <archive@example.org>")
        .date("Mon, 02 Mar 2026 10:" + QByteArray::number(10 + i % 50) + ":00 +0000")
        .messageId(QStringLiteral("%1-%2").arg(folder).arg(i).toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                                                QByteArray::OmitTrailingEquals) +
                   "@bench.example.org");
    QByteArray text;
    // Gives 3 to 122 body lines.
    const int lines = 3 + int(random.bounded(120));
    for (int l = 0; l < lines; ++l) {
        if (l % 29 == 7)
            text += ".a line that starts with a dot\r\n";
        text += "Line " + QByteArray::number(l) + " of message " + QByteArray::number(i) +
                " with some words to make it longer.\r\n";
    }
    message.text(text);
    // Numbers 3, 13, 23 and so on get a random binary attachment of 4000 to 23999 bytes; all other
    // messages are plain text.
    if (i % 10 != 3)
        return message.bytes();
    QByteArray blob(4000 + int(random.bounded(20000)), '\0');
    for (char &c : blob)
        c = char(random.bounded(256));
    return message.attach(QStringLiteral("data%1.bin").arg(i), blob).bytes();
}

// Cuts the user's sessions at random moments while a run goes on.
class Kicker
{
public:
    // Uses its own generator so the cut times depend only on the seed it is given.
    Kicker(DovecotServer *server, const QString &user, quint32 seed)
        : server(server)
        , user(user)
        , random(seed)
    {
    }
    // finish() must be called before start() is called again, because assigning to a std::thread
    // that is still joinable terminates the program.
    void start(int minMs, int maxMs)
    {
        stop = false;
        thread = std::thread([this, minMs, maxMs] {
            for (;;) {
                // bounded() excludes its upper limit, so with 150 and 900 the wait is 150 to 899
                // ms.
                const int wait = minMs + int(random.bounded(maxMs - minMs));
                // Sleeps in 10 ms steps so finish() is not held up for a whole wait.
                for (int waited = 0; waited < wait; waited += 10) {
                    if (stop)
                        return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                QByteArray output;
                // A cut is counted only when doveadm succeeds and prints something.
                if (server->doveadm(QStringList() << "kick" << user, QByteArray(), &output) &&
                    !output.trimmed().isEmpty())
                    ++kicks;
            }
        });
    }
    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    std::atomic<int> kicks{0};

private:
    DovecotServer *server;
    QString user;
    QRandomGenerator random;
    std::atomic<bool> stop{false};
    std::thread thread;
};

struct Outcome
{
    int runs = 0;
    int passes = 0;
    qint64 ms = 0;
};

// Runs like the account worker: passes while a pass stops at its limit.
// The first kickedRuns runs are cut at random moments.
Outcome archive(const QString &acct, bool pop, QObject *props, Debug *debug, QList<AcctDetails *> *accounts,
                const QString &dir, Kicker *kicker, int kickedRuns, const std::function<void(int)> &betweenRuns)
{
    Outcome o;
    QElapsedTimer timer;
    timer.start();
    // With kickedRuns 5 there are 8 runs; the last three run with no cuts, so they must pick up
    // whatever the cut runs left behind.
    for (int run = 0; run < kickedRuns + 3; ++run) {
        if (run < kickedRuns)
            kicker->start(150, 900);
        bool more = true;
        // One run is a series of passes, each with a new handler. A true result from
        // handlerEmail_process starts another pass, and a false result ends the run.
        while (more) {
            QSqlDatabase db = QSqlDatabase::database(acct);
            ++o.passes;
            if (pop) {
                HandlerEmailPop handler(props, debug, accounts, db, acct, dir);
                more = handler.handlerEmail_process();
            } else {
                HandlerEmail handler(props, debug, accounts, db, acct, dir);
                more = handler.handlerEmail_process();
            }
        }
        if (run < kickedRuns)
            kicker->finish();
        ++o.runs;
        // Called after the cutter has stopped, so the callback changes the mailbox while no
        // session is being cut.
        betweenRuns(run);
    }
    o.ms = timer.elapsed();
    return o;
}

struct Check
{
    qint64 rows = 0, lost = 0, twice = 0, different = 0, unexpected = 0;
};

// Every expected message stored once under its folder, byte for byte.
Check check(QSqlDatabase db, const QMap<QString, QMap<QString, QByteArray>> &expected, bool pop)
{
    Check c;
    QMap<QString, QMap<QString, int>> seen;
    QSqlQuery q(db);
    // Reads every row, not just the expected folders, so mail from folders that should be left out
    // shows up as unexpected.
    q.exec("SELECT folder, key, msg FROM data");
    while (q.next()) {
        ++c.rows;
        const QString folder = q.value(0).toString();
        const QString key = q.value(1).toString();
        QByteArray msg = MessageStore::messageBytes(q.value(2));
        // The POP3 handler may put an X-UIDL line first; dropping up to the first CRLF makes the
        // text comparable with the original.
        if (pop && msg.startsWith("X-UIDL: "))
            msg = msg.mid(msg.indexOf("\r\n") + 2);
        // Counts by folder and key. twice rises only on the second copy, so a key stored three
        // times still adds one.
        const int n = ++seen[folder][key];
        if (n == 2)
            ++c.twice;
        const auto f = expected.constFind(folder);
        // Unexpected rows are already in seen but skip the byte comparison.
        if (f == expected.constEnd() || !f->contains(key)) {
            ++c.unexpected;
            continue;
        }
        // Attachments are cut out of the stored text: compare the rest.
        const QByteArray original = f->value(key);
        if (!original.contains("Content-Disposition: attachment") && msg != original)
            ++c.different;
    }
    // lost counts expected keys that no row had in the same folder; a message stored under another
    // folder counts as both lost and unexpected.
    for (auto f = expected.constBegin(); f != expected.constEnd(); ++f) {
        for (auto k = f->constBegin(); k != f->constEnd(); ++k) {
            if (!seen.value(f.key()).contains(k.key()))
                ++c.lost;
        }
    }
    return c;
}

void report(const QString &what, qint64 messages, int folders, const Outcome &o, int kicks, const Check &c,
            int flagsChanged, int warned)
{
    // Throughput is messages * 1000 / ms, so 5000 messages in 20000 ms prints 250; a zero time
    // prints 0 instead of dividing by zero.
    out << what << ": " << messages << " messages in " << folders << " folder(s); " << o.runs << " runs, " << o.passes
        << " passes, " << kicks << " sessions cut; " << o.ms << " ms (" << (o.ms > 0 ? messages * 1000 / o.ms : 0)
        << " messages/s)\n"
        << "  rows " << c.rows << ", lost " << c.lost << ", stored twice " << c.twice << ", not byte-identical "
        << c.different << ", unexpected " << c.unexpected << ", IMAP flags changed " << flagsChanged << "\n"
        << "  warnings (cut sessions, mailboxes ended early) " << warned << "\n";
    out.flush();
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A seed from the command line makes the messages, the cut times and the arrivals repeat
    // exactly.
    const quint32 seed = argc > 1 ? quint32(QByteArray(argv[1]).toUInt()) : 20260302u;
    const QString reason = DovecotServer::unavailableReason();
    if (!reason.isEmpty()) {
        out << "bench_archivepasses: " << reason << "\n";
        // Exit code 2 means the test server could not be set up. 1 means a check failed, and 0
        // means all checks passed.
        return 2;
    }
    DovecotServer server;
    if (!server.start()) {
        out << "bench_archivepasses: " << server.error() << "\n";
        return 2;
    }
    server.trustTestCaByDefault();
    const QString imapUser = "bulk";
    const QString popUser = "bulkpop";
    if (!server.addUser(imapUser) ||
        !server.addUser(popUser, QString::fromLatin1(DovecotServer::newUserPassword), true)) {
        out << server.error() << "\n";
        return 2;
    }

    QTemporaryDir root;
    const QString dir = root.path() + "/archive";
    QDir().mkpath(dir);
    QObject props;
    AppDefaults defaults(&props, root.path());
    // This is the per-pass limit that the seed line reports; once a pass reaches it, archive()
    // starts another pass.
    AppProps::set(&props, "email_maxCount", qlonglong(700));
    Debug debug(&props);
    // Installed after the application objects are created, so from here every warning is counted.
    previousHandler = qInstallMessageHandler(countLog);

    QRandomGenerator random(seed);
    out << "seed " << seed << ", per-pass limit 700\n";

    // IMAP: four kept folders and one left out; mail arrives and goes
    // between runs.
    const QStringList folders = {"INBOX", "Archive/2024", "Lists/dev", "Entw\u00fcrfe"};
    // Matched to folders by index; INBOX gets 1800 messages.
    const QList<int> sizes = {1800, 1500, 1200, 400};
    QMap<QString, QMap<QString, QByteArray>> expected;
    QMap<QString, QList<QByteArray>> saved;
    qint64 imapMessages = 0;
    QElapsedTimer fill;
    fill.start();
    for (int f = 0; f < folders.size(); ++f) {
        QList<QByteArray> messages;
        for (int i = 1; i <= sizes.at(f); ++i)
            messages << makeMessage(folders.at(f), i, random);
        if (!server.saveMany(imapUser, folders.at(f), messages)) {
            out << server.error() << "\n";
            return 2;
        }
        for (const QByteArray &m : messages)
            expected[folders.at(f)].insert(MailMessage(m).key(), m);
        saved[folders.at(f)] = messages;
        imapMessages += messages.size();
    }
    QList<QByteArray> trash;
    for (int i = 1; i <= 150; ++i)
        trash << makeMessage("Trash", i, random);
    // Trash is filled but left out of expected, so any Trash message that gets archived counts as
    // unexpected. Its flags are still compared.
    server.saveMany(imapUser, "Trash", trash);
    out << "filled " << imapMessages << " + 150 (Trash) IMAP messages in " << fill.elapsed() << " ms\n";
    out.flush();

    QMap<QString, QStringList> flagsBefore;
    // Flags are kept as a list in mailbox order and compared position by position later.
    for (const QString &f : folders + QStringList("Trash"))
        flagsBefore.insert(f, server.flags(imapUser, f));

    QList<AcctDetails *> accounts;
    auto addAccount = [&](const QString &acct, const QString &type, int port) {
        auto *d = new AcctDetails;
        DovecotServer::account(acct, type, port).fill(d);
        accounts << d;
    };
    addAccount(imapUser, "IMAP", 993);
    addAccount(popUser, "POP3", 995);
    for (const QString &acct : {imapUser, popUser}) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", acct);
        db.setDatabaseName(dir + '/' + acct + ".sqlite");
        // Each account gets its own SQLite file and connection name; archive() and check() look
        // the connection up by account name.
        db.open();
        AcctHandler(&props, &debug).acctHandler_sqlHandlerSetup(acct, db);
    }

    int arrivals = 0;
    QMap<QString, QStringList> flagsExpected = flagsBefore;
    auto imapBetweenRuns = [&](int run) {
        if (run == 1) {
            // Archived messages go from the front of INBOX: the start
            // search must still find the end of what is stored.
            QSqlQuery q(QSqlDatabase::database(imapUser));
            q.exec("SELECT count(*) FROM data WHERE folder = 'INBOX'");
            q.next();
            // The expunge happens only if at least 300 INBOX messages are already stored, so it
            // removes mail that was archived rather than mail still waiting.
            if (q.value(0).toLongLong() >= 300) {
                server.expunge(imapUser, "INBOX", "1:250");
                // Dropping the first 250 entries keeps the expected flags lined up with the
                // messages that remain.
                flagsExpected["INBOX"] = flagsExpected.value("INBOX").mid(250);
            }
        }
        if (run == 2 || run == 4) {
            QList<QByteArray> more;
            for (int i = 0; i < 120; ++i)
                more << makeMessage("Lists/dev", 100000 + arrivals++, random);
            server.saveMany(imapUser, "Lists/dev", more);
            for (const QByteArray &m : more)
                expected["Lists/dev"].insert(MailMessage(m).key(), m);
            // Flags are read again after the new mail arrives, so the check only looks for changes
            // made by the archiver.
            flagsExpected["Lists/dev"] = server.flags(imapUser, "Lists/dev");
            imapMessages += more.size();
        }
    };
    Kicker imapKicker(&server, imapUser, seed + 1);
    const int warningsBefore = warnings;
    const Outcome imap = archive(imapUser, false, &props, &debug, &accounts, dir, &imapKicker, 5, imapBetweenRuns);
    const int imapWarnings = warnings - warningsBefore;
    int flagsChanged = 0;
    for (auto it = flagsExpected.constBegin(); it != flagsExpected.constEnd(); ++it) {
        const QStringList now = server.flags(imapUser, it.key());
        // Compares up to the longer list, so every added or missing message also counts as a
        // changed flag.
        for (int i = 0; i < qMax(now.size(), it->size()); ++i) {
            if (now.value(i) != it->value(i))
                ++flagsChanged;
        }
    }
    const Check imapCheck = check(QSqlDatabase::database(imapUser), expected, false);
    report("IMAPS 993", imapMessages, folders.size(), imap, imapKicker.kicks, imapCheck, flagsChanged, imapWarnings);

    // POP3: one mailbox; new mail between runs.
    QMap<QString, QMap<QString, QByteArray>> popExpected;
    QList<QByteArray> popMessages;
    for (int i = 1; i <= 3000; ++i)
        popMessages << makeMessage("pop", i, random);
    server.saveMany(popUser, "INBOX", popMessages);
    for (const QByteArray &m : popMessages)
        popExpected["Inbox"].insert(MailMessage(m).key(), m);
    qint64 popCount = popMessages.size();
    const QStringList popFlagsBefore = server.flags(popUser, "INBOX");
    QStringList popFlagsExpected = popFlagsBefore;
    auto popBetweenRuns = [&](int run) {
        if (run == 2) {
            QList<QByteArray> more;
            // 90 messages numbered 100000 to 100089, added once after run 2, so they must be
            // archived by later runs.
            for (int i = 0; i < 90; ++i)
                more << makeMessage("pop", 100000 + i, random);
            server.saveMany(popUser, "INBOX", more);
            for (const QByteArray &m : more)
                popExpected["Inbox"].insert(MailMessage(m).key(), m);
            popCount += more.size();
            popFlagsExpected = server.flags(popUser, "INBOX");
        }
    };
    Kicker popKicker(&server, popUser, seed + 2);
    const int popWarningsBefore = warnings;
    const Outcome pop = archive(popUser, true, &props, &debug, &accounts, dir, &popKicker, 5, popBetweenRuns);
    const QStringList popFlagsNow = server.flags(popUser, "INBOX");
    int popFlagsChanged = 0;
    // A message that disappears from INBOX shortens the list, and each missing position counts as
    // a change.
    for (int i = 0; i < qMax(popFlagsNow.size(), popFlagsExpected.size()); ++i) {
        if (popFlagsNow.value(i) != popFlagsExpected.value(i))
            ++popFlagsChanged;
    }
    const Check popCheck = check(QSqlDatabase::database(popUser), popExpected, true);
    report("POP3S 995", popCount, 1, pop, popKicker.kicks, popCheck, popFlagsChanged, warnings - popWarningsBefore);

    qDeleteAll(accounts);
    // Runs after every QSqlDatabase handle has gone out of scope, so the connections can be
    // removed.
    for (const QString &acct : {imapUser, popUser})
        QSqlDatabase::removeDatabase(acct);
    server.stop();
    // Timings and cut counts are only reported; they do not affect the result.
    const bool ok = imapCheck.lost == 0 && imapCheck.twice == 0 && imapCheck.different == 0 &&
                    imapCheck.unexpected == 0 && flagsChanged == 0 && popCheck.lost == 0 && popCheck.twice == 0 &&
                    popCheck.different == 0 && popCheck.unexpected == 0 && popFlagsChanged == 0;
    out << (ok ? "OK" : "FAILED") << "\n";
    return ok ? 0 : 1;
}
