#ifndef BROWSE_H
#define BROWSE_H

#include <QDateTime>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class AcctDetails;
class ColumnFit;
class Config;
class Debug;
class HandlerDef;
class QPrinter;
class QTableWidgetItem;
class QTreeWidgetItem;
class Sqlite;

namespace Ui {
class Browse;
}

// The archive browser: the accounts by type with the progress of their
// runs, the message table of one account, one message, its attachments,
// printing and PDF. Opened by the main window with the names of the
// accounts whose runs are going on; every archive read runs in the GUI
// thread through a Sqlite worker made for that one read.
class Browse : public QMainWindow
{
    Q_OBJECT
public:
    Browse(QObject *appProps, Debug *debug, Config *config, QStringList processing, QWidget *parent = nullptr);
    ~Browse() override;

    // Where tests stand in for the user. The print dialog answers whether
    // to print (and may set up the printer); the PDF chooser gives the file
    // name (empty: cancelled). Empty functions restore the dialogs.
    using PrintDialog = std::function<bool(QPrinter *printer)>;
    using PdfFileChooser = std::function<QString()>;
    static void setPrintDialog(PrintDialog dialog);
    static void setPdfFileChooser(PdfFileChooser chooser);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void browse_close();

public slots:
    void browse_statusUpdate(QString acct, qint8 percent);
    void browse_acctClicked(QTreeWidgetItem *item, int col);
    void browse_acctClear();
    void browse_detailClicked(QTableWidgetItem *item);
    void browse_detailChanged(QTableWidgetItem *current, QTableWidgetItem *previous);
    void browse_detailSave();
    void browse_backToScheduler();
    void actionSavePdf();
    void actionPrint();
    void actionClose();
    void actionExportExcel();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void browse_seeThroughView();

private:
    void log(const QString &text);
    void browse_fillTree(const QStringList &processing);
    // The tree's columns to its names and statuses; the width the tree
    // needs for them.
    int browse_fitTree();
    // The tree's pane to that width.
    void browse_fitTreePane(int treeWidth);
    void browse_loadDetail(QTableWidgetItem *item);
    // Whether a read is still going on: a click then is ignored (logged).
    bool ignoredWhileReading();
    // Runs one read on a worker for acctName whose thread never starts.
    void browse_read(const std::function<void(Sqlite &)> &read);
    QString browse_pdfFileName();

    std::unique_ptr<Ui::Browse> ui;
    QObject *appProps;
    Debug *debug;
    Config *config;
    std::unique_ptr<Config> defineConfig;
    std::vector<std::unique_ptr<AcctDetails>> acctList;
    std::vector<std::unique_ptr<HandlerDef>> handlerList;
    QString acctName;
    qint64 detailId = 0;
    bool reading = false; // a read of browse_read has not returned yet
    // Fits the message table's columns; a child of the table.
    ColumnFit *tableFit = nullptr;
    // Fits the tree and its pane once the window shows and once a new
    // look has reached the tree.
    QTimer treeFit;
    bool shownOnce = false;
};

#endif
