// Fills a sortable message table from an account of N messages (default
// 100000) of real size, as the browse window does, and prints the time of
// the fill with a cold cache (the database dropped from the page cache and
// a fresh connection), then warm and sorted, and of one message view. Run
// offscreen: QT_QPA_PLATFORM=offscreen.
#include "accthandler.h"
#include "appprops.h"
#include "debug.h"
#include "handleremail.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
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
    QObject props;
    AppProps::set(&props, "debugLevel", 2);
    Debug debug(&props);
    const QString path = root.path() + "/bench.sqlite";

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
    const char *const runs[] = {"cold", "warm", "warm, sorted by subject"};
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
            out << "fill " << runs[run] << ": " << table.rowCount() << " rows in " << timer.elapsed() << " ms\n";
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

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    out << "peak memory: " << usage.ru_maxrss / 1024 << " MB\n";
    return 0;
}
