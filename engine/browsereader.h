#ifndef BROWSEREADER_H
#define BROWSEREADER_H

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <functional>

class Debug;
class QProgressDialog;
class QPushButton;
class QStatusBar;
class QTableWidget;
class QWebView;
class QWidget;

// The browse window's reads of one account database, in the GUI thread: the
// message table, one message in the view, and the export of its saved
// files. Both retrieval handlers answer the browse calls through it.
class BrowseReader : public QObject
{
    Q_OBJECT
public:
    // archiveDir: the archive directory from config.xml; every attachments
    // folder is found below it, whatever the current folder is.
    BrowseReader(Debug *debug, QSqlDatabase db, const QString &acctName, const QString &archiveDir);
    ~BrowseReader() override;

    void getTable(QStatusBar *status, QTableWidget *table, QWidget *parent);
    void getDetails(const QString &id, QWebView *view, QPushButton *saveButton);
    // Says in status where the files went (and how many of them).
    void getDetailsSave(const QString &id, QWidget *parent, QStatusBar *status);

    // A stored date text ("M/d/yyyy H:m:s", local time) as the Date cell
    // holds it: what QDateTime::fromString gives for that pattern.
    static QDateTime storedDateTime(const QString &text);

    // Where tests stand in for the user. The chooser replaces the folder
    // dialog (null text: cancelled); the observer sees the progress dialog
    // once per page, before Abort is checked. Empty functions restore the
    // dialogs.
    using DirectoryChooser = std::function<QString(QWidget *parent, const QString &caption, const QString &start)>;
    using PageObserver = std::function<void(QProgressDialog *progress, qint64 start)>;
    static void setDirectoryChooser(DirectoryChooser chooser);
    static void setPageObserver(PageObserver observer);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

private:
    void log(QtMsgType type, const QString &text);
    // The attachments folder of a row; empty when there is no archive
    // directory to put it under.
    QString messageFolder(const QString &folder, const QString &key) const;
    bool copyOut(const QString &source, const QString &targetDir, const QString &fileName);

    QSqlDatabase db;
    QString acctName;
    QString archiveDir;
};

#endif
