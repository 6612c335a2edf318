#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

class Alarm;
class Browse;
class Config;
class Debug;
class HandlerThread;
class QAction;
class QCheckBox;
class QMenu;
class ThreadHandler;

namespace Ui {
class MainWindow;
}

// The scheduler window. It is built on the main Config and the schedule
// list that the Controller keeps; it owns neither, nor the records in the
// list. It owns the thread handler that runs the archive requests, that
// handler's thread and the browse window it opens.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(QList<Alarm *> *alarmList, QObject *appProps, Debug *debug, Config *config, QWidget *parent = nullptr);
    ~MainWindow() override;

    ThreadHandler *threadHandler() const;
    // false while an added or removed schedule waits to be saved.
    bool isSaved() const { return saved; }

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void threadhandler_addAndProcess(QString dbName);

public slots:
    // The tray's Exit, and a termination signal: ends the program after the
    // archive runs were asked to stop, without a save prompt.
    void mainwindow_gracefulShutdown();

private slots:
    void buttonClicked_accts(int checked);
    void buttonClicked_all(int checked);
    void buttonClicked_add();
    void buttonClicked_remove();
    void tableClicked_sort(int col);
    void on_comboBox_schedule_currentIndexChanged(QString selection);
    void on_pushButton_browse_clicked();
    void mainWindow_browseClosed();
    void on_pushButton_acct_clicked();
    void actionSave();
    void actionClose();
    void actionChange_Look();
    void actionEncryption();
    void actionArchive_Options();
    void actionFeature_Request();
    void actionHelp();
    void actionAbout();
    void on_pushButton_archiveNow_clicked();
    void on_pushButton_undo_clicked();
    void on_pushButton_save_clicked();
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void statusChange(qint8 state, qint64 row);
    void mainwindow_processTrigger(QString acctName, qint64 acctId);
    void mainwindow_trayIconClicked(QSystemTrayIcon::ActivationReason reason);
    void mainwindow_showHideWindow();
    void on_tableWidget_currentCellChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
    void versionChange();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void log(const QString &text);
    void warn(const QString &title, const QString &text);
    void mainwindow_systemTraySetup();
    void closeMainWindow_slot(QCloseEvent *event);
    void mainwindow_applyLook();
    void mainwindow_rearmSchedules();
    void openWebPage(const char *key);

    // The schedule editor.
    bool mainwindow_saveAll();
    void mainwindow_copyEnabled();
    bool mainwindow_writeSchedules();
    // Both false, after a warning, when config.xml is there but did not
    // read: the list and its rows stay as they were.
    bool mainwindow_loadSchedules();
    bool mainwindow_resetSchedules();
    void mainwindow_refreshAccounts();
    void mainwindow_addScheduleRow(Alarm *record);
    void mainwindow_insertScheduleRow(const QString &accounts, const QString &schedule, Alarm *record);
    qint64 mainwindow_nextAlarmId();
    // Stops, disconnects and releases a record no longer in the list.
    void releaseAlarm(Alarm *record);
    void disarmAlarm(Alarm *record);

    QObject *appProps;
    Debug *debug;
    Config *config;
    std::unique_ptr<Ui::MainWindow> ui;
    QList<QCheckBox *> accountBoxes;
    bool boxGuard = true;
    QList<Alarm *> *alarmList;
    bool saved = true;
    // The list came from config.xml: only then may it be saved over it.
    bool schedulesRead = false;
    std::unique_ptr<HandlerThread> handlerThread;
    QPointer<Browse> browse;
    QSystemTrayIcon *trayIcon = nullptr;
    QAction *trayShowHide = nullptr;
    QAction *trayExit = nullptr;
    QMenu *trayMenu = nullptr;
    QMetaObject::Connection quitConnection;
    bool shuttingDown = false;
    // The most the shutdown waits for its notice to be painted.
    static constexpr int noticeWaitMs = 3000;
    // The tool-tip windows on screen (a tray's balloon is one).
    static QList<QWidget *> shownTips();
};

#endif
