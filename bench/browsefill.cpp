// Fills the message table from an account of N messages (default 100000)
// of real size and prints the times: first a plain sortable table, as the
// engine's read alone costs (with a cold cache: the database dropped from
// the page cache and a fresh connection; then warm and sorted) and one
// message view; then the browse window itself, opened on the account as a
// click does, with its column fitter, which is what the user waits for.
// Run offscreen (QT_QPA_PLATFORM=offscreen) or on a display.
#include "accthandler.h"
#include "appdefaults.h"
#include "appprops.h"
#include "browse.h"
#include "config.h"
#include "debug.h"
#include "handleremail.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeWidget>
#include <QWebView>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A stored message text of a typical size: a few KB of header and text,
// now and then tens of KB (HTML, inline images kept in the text).
QString messageText(QRandomGenerator &random, int i)
{
    const int size = random.bounded(100) < 85 ? 2000 + random.bounded(8000) : 20000 + random.bounded(60000);
    QByteArray text = "Received: from mx.example.org by mail.example.org; Mon, 02 Mar 2026 10:00:00 +0000\r\n"
                      "Message-ID: <" +
                      QByteArray::number(i) + "@example.org>\r\nSubject: subject " + QByteArray::number(i) + "\r\n\r\n";
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz      \r\n";
    text.reserve(size);
    while (text.size() < size)
        text += letters[random.bounded(int(sizeof letters) - 1)];
    return QString::fromLatin1(text);
}

// Out of the page cache, so the next read comes from the disk.
void dropFromCache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    // browsefill [COUNT] [--dir DIR] [--without-indexes]: the last drops the
    // indexes beside the table, for the figures of an archive without them.
    int count = 100000;
    QString dir;
    bool withoutIndexes = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--dir")
            dir = args.value(++i);
        else if (args[i] == "--without-indexes")
            withoutIndexes = true;
        else
            count = args[i].toInt();
    }
    QTemporaryDir root(dir.isEmpty() ? QString() : dir + "/browsefill-XXXXXX");
    // The program's settings, with its data folder (config.xml, which the
    // window's reads load) in the temporary folder; warnings only.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    QObject props;
    AppDefaults defaults(&props, QCoreApplication::applicationDirPath());
    AppProps::set(&props, SettingsKey::debugLevel, 2);
    AppProps::set(&props, SettingsKey::define, root.path() + "/define.xml");
    Debug debug(&props);
    const QString path = root.path() + "/bench.sqlite";
    if (!QDir().mkpath(AppDefaults::dataDir()) ||
        !writeText(AppProps::text(&props, SettingsKey::define),
                   "<define><handler def='email_imap' name='IMAP Server' type='Servers'/></define>") ||
        !writeText(AppProps::text(&props, SettingsKey::config),
                   QString("<config><handler def='email_imap'><acct name='bench'><server value='IMAP'/></acct>"
                           "</handler><admin><dbLoc value='%1'/></admin></config>")
                       .arg(root.path().toHtmlEscaped())))
        return 2;

    QElapsedTimer timer;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
        db.setDatabaseName(path);
        if (!db.open())
            return 2;
        AcctHandler(&props, &debug).acctHandler_sqlHandlerSetup("bench", db);
        if (withoutIndexes) {
            QSqlQuery drop(db);
            drop.exec("DROP INDEX data_browse");
            drop.exec("DROP INDEX data_folder_key");
        }
        HandlerEmail handler(&props, &debug, nullptr, db, "bench", root.path());
        QRandomGenerator random(100000);
        timer.start();
        db.transaction();
        for (int i = 1; i <= count; ++i)
            handler.handlerEmail_insert(messageText(random, i), "INBOX", QString("key%1").arg(i),
                                        QString("subject %1").arg(count - i), "to@example.com", "from@example.com",
                                        QString("%1/%2/2020 10:%3:0").arg(i % 12 + 1).arg(i % 28 + 1).arg(i % 60),
                                        QString::number(i % 5000));
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase("fill");
    out << (withoutIndexes ? "without the indexes: " : "with the indexes: ") << "stored " << count << " rows in "
        << timer.elapsed() << " ms, " << QFile(path).size() / 1048576 << " MB\n";

    QWidget window;
    QStatusBar status(&window);
    QTableWidget table(&window);
    table.setSortingEnabled(true);
    window.show();
    qint64 plainWarm = 0;
    const char *const runs[] = {"plain, cold", "plain, warm", "plain, warm, sorted by subject"};
    for (int run = 0; run < 3; ++run) {
        if (run == 0)
            dropFromCache(path);
        if (run == 2)
            table.sortByColumn(0, Qt::AscendingOrder);
        {
            // A connection per fill, as the browse window opens one per read.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "browse");
            db.setDatabaseName(path);
            if (!db.open())
                return 2;
            HandlerEmail handler(&props, &debug, nullptr, db, "bench", root.path());
            timer.restart();
            handler.handlerEmail_getTable(&status, &table, &window);
            const qint64 ms = timer.elapsed();
            if (run == 1)
                plainWarm = ms;
            out << "fill " << runs[run] << ": " << table.rowCount() << " rows in " << ms << " ms\n";
            out.flush();
            if (run == 2) {
                QWebView view(&window);
                QPushButton save(&window);
                timer.restart();
                handler.handlerEmail_getDetails(QString::number(count / 2), &view, &window, &save);
                out << "message view: " << timer.elapsed() << " ms\n";
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("browse");
    }

    // The window, as a click on the account opens it.
    {
        Config config(&props, &debug);
        config.configLoad(AppProps::text(&props, SettingsKey::config));
        Browse browse(&props, &debug, &config, QStringList());
        browse.show();
        QApplication::processEvents();
        const QList<QTreeWidgetItem *> rows =
            browse.findChild<QTreeWidget *>("treeWidget")->findItems("bench", Qt::MatchExactly | Qt::MatchRecursive);
        auto *shown = browse.findChild<QTableWidget *>("tableWidget");
        if (rows.isEmpty() || !shown)
            return 2;
        for (const char *run : {"window, warm", "window, warm, sorted by subject"}) {
            if (QByteArray(run).endsWith("subject"))
                shown->sortByColumn(0, Qt::AscendingOrder);
            timer.restart();
            browse.browse_acctClicked(rows.first(), 0);
            // What the fill left for the event loop is part of the wait.
            QApplication::processEvents();
            const qint64 ms = timer.elapsed();
            out << "fill " << run << ": " << shown->rowCount() << " rows in " << ms << " ms ("
                << QString::number(double(ms) / qMax<qint64>(plainWarm, 1), 'f', 2) << "x the plain warm fill)\n";
            out.flush();
        }
    }

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    out << "peak memory: " << usage.ru_maxrss / 1024 << " MB\n";
    return 0;
}
