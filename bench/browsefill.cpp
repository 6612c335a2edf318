// Fills a sortable message table from an account of N messages (default
// 100000), as the browse window does, and prints the time of the fill and of
// one message view. Run offscreen: QT_QPA_PLATFORM=offscreen.
#include "accthandler.h"
#include "appprops.h"
#include "debug.h"
#include "handleremail.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPushButton>
#include <QSqlDatabase>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWebView>

#include <sys/resource.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir root;
    QObject props;
    AppProps::set(&props, "debugLevel", 2);
    Debug debug(&props);
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench");
    db.setDatabaseName(root.path() + "/bench.sqlite");
    if (!db.open())
        return 2;
    AcctHandler(&props, &debug).acctHandler_sqlHandlerSetup("bench", db);

    HandlerEmail handler(&props, &debug, nullptr, db, "bench", root.path());
    QElapsedTimer timer;
    timer.start();
    db.transaction();
    for (int i = 1; i <= count; ++i)
        handler.handlerEmail_insert(
            QString("<html><body>message %1</body></html>").arg(i), "INBOX", QString("key%1").arg(i),
            QString("subject %1").arg(count - i), "to@example.com", "from@example.com",
            QString("%1/%2/2020 10:%3:0").arg(i % 12 + 1).arg(i % 28 + 1).arg(i % 60), QString::number(i % 5000));
    db.commit();
    out << "stored " << count << " rows in " << timer.elapsed() << " ms\n";

    QWidget window;
    QStatusBar status(&window);
    QTableWidget table(&window);
    table.setSortingEnabled(true);
    window.show();
    for (int run = 0; run < 2; ++run) {
        // The second fill runs on a table sorted by subject.
        if (run == 1)
            table.sortByColumn(0, Qt::AscendingOrder);
        timer.restart();
        handler.handlerEmail_getTable(&status, &table, &window);
        out << "fill " << run + 1 << " (sorted by column " << table.horizontalHeader()->sortIndicatorSection()
            << "): " << table.rowCount() << " rows in " << timer.elapsed() << " ms\n";
        out.flush();
    }

    QWebView view(&window);
    QPushButton save(&window);
    timer.restart();
    handler.handlerEmail_getDetails(QString::number(count / 2), &view, &window, &save);
    out << "message view: " << timer.elapsed() << " ms\n";

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    out << "peak memory: " << usage.ru_maxrss / 1024 << " MB\n";
    return 0;
}
