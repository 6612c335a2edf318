#include "mainwindow.h"

#include "acctdetails.h"
#include "alarm.h"
#include "appprops.h"
#include "browse.h"
#include "columnfit.h"
#include "config.h"
#include "configedit.h"
#include "debug.h"
#include "dialogabout.h"
#include "dialogarchive.h"
#include "dialogencryption.h"
#include "dialoghelp.h"
#include "dialogupgradeversion.h"
#include "displaytext.h"
#include "handlerdef.h"
#include "handlerthread.h"
#include "mainwizardacct.h"
#include "mainwizardlook.h"
#include "scheduleform.h"
#include "threadhandler.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace {
// Runs then from the event loop once widget has been painted, or once
// waitMs have passed; a child of owner, gone after it ran.
class AfterPaint : public QObject
{
public:
    AfterPaint(QWidget *widget, int waitMs, QObject *owner, std::function<void()> then)
        : QObject(owner)
        , then(std::move(then))
    {
        widget->installEventFilter(this);
        connect(widget, &QObject::destroyed, this, &AfterPaint::go);
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, this, &AfterPaint::go);
        bound.start(waitMs);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Seen before the paint: the call waits for the event loop, behind it.
        if (event->type() == QEvent::Paint)
            go();
        return false;
    }

private:
    void go()
    {
        if (done)
            return;
        done = true;
        bound.stop();
        QTimer::singleShot(0, parent(), then);
        deleteLater();
    }

    std::function<void()> then;
    QTimer bound;
    bool done = false;
};
}

MainWindow::MainWindow(QList<Alarm *> *alarmList, QObject *appProps, Debug *debug, Config *config, QWidget *parent)
    : QMainWindow(parent)
    , appProps(appProps)
    , debug(debug)
    , config(config)
    , ui(new Ui::MainWindow)
    , alarmList(alarmList)
{
    Debug::wire(this, debug);
    ui->setupUi(this);
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));

    ui->actionSave->setShortcut(QKeySequence::Save);
    ui->actionClose->setShortcut(QKeySequence(tr("Ctrl+C")));
    ui->actionHelp->setShortcut(QKeySequence::HelpContents);

    const QPair<QAction *, const char *> actionIcons[] = {{ui->actionSave, ":/save"},
                                                          {ui->actionClose, ":/close"},
                                                          {ui->actionChange_Look, ":/look"},
                                                          {ui->actionEncryption, ":/lock"},
                                                          {ui->actionArchive_Options, ":/options"},
                                                          {ui->actionFeature_Request, ":/request"},
                                                          {ui->actionHelp, ":/help"},
                                                          {ui->actionAbout, ":/quorvane"}};
    for (const auto &entry : actionIcons)
        entry.first->setIcon(QIcon(QLatin1String(entry.second)));
    const QPair<QPushButton *, const char *> buttonIcons[] = {
        {ui->pushButton_browse, ":/search"},      {ui->pushButton_acct, ":/change"},
        {ui->pushButton_schedules_add, ":/add"},  {ui->pushButton_schedules_remove, ":/subtract"},
        {ui->pushButton_archiveNow, ":/refresh"}, {ui->pushButton_save, ":/save"},
        {ui->pushButton_undo, ":/undo"}};
    for (const auto &entry : buttonIcons)
        entry.first->setIcon(QIcon(QLatin1String(entry.second)));

    ui->tableWidget->horizontalHeader()->setVisible(true);
    // The table's see-through background would leave the header's sections
    // unpainted (black, their titles unreadable): they keep the palette's.
    ui->tableWidget->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: palette(button); color: palette(button-text); "
                       "border: none; border-right: 1px solid rgb(192,192,192); "
                       "border-bottom: 1px solid rgb(192,192,192); padding: 2px 4px; }"));
    // Every title and status light stays in view, at any look and width.
    ColumnFit::install(ui->tableWidget, {1, 2});
    ScheduleForm::keyboardTable(ui->tableWidget);
    // A main window has no Return and Escape for its buttons: its letters.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("&OK"));
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("&Cancel"));

    connect(ui->checkBox_all, &QCheckBox::stateChanged, this, &MainWindow::buttonClicked_all);
    connect(ui->pushButton_schedules_add, &QPushButton::clicked, this, &MainWindow::buttonClicked_add);
    connect(ui->pushButton_schedules_remove, &QPushButton::clicked, this, &MainWindow::buttonClicked_remove);
    connect(ui->tableWidget->horizontalHeader(), &QHeaderView::sectionClicked, this, &MainWindow::tableClicked_sort);
    connect(ui->actionSave, &QAction::triggered, this, &MainWindow::actionSave);
    connect(ui->actionClose, &QAction::triggered, this, &MainWindow::actionClose);
    connect(ui->actionChange_Look, &QAction::triggered, this, &MainWindow::actionChange_Look);
    connect(ui->actionEncryption, &QAction::triggered, this, &MainWindow::actionEncryption);
    connect(ui->actionArchive_Options, &QAction::triggered, this, &MainWindow::actionArchive_Options);
    connect(ui->actionFeature_Request, &QAction::triggered, this, &MainWindow::actionFeature_Request);
    connect(ui->actionHelp, &QAction::triggered, this, &MainWindow::actionHelp);
    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::actionAbout);

    // The handler is wired and given its first calls while it still lives
    // in this thread, then moved to its own.
    handlerThread.reset(new HandlerThread(appProps, debug));
    ThreadHandler *handler = handlerThread->handler();
    connect(config, &Config::pwChange, handler, &ThreadHandler::threadhandler_setPasswd);
    connect(handler, &ThreadHandler::threadhandler_passwdReset, config, &Config::passwdResetCompleteSlot);
    // Queued: the index run starts in the handler's thread, before any
    // schedule can fire.
    QMetaObject::invokeMethod(handler, "threadhandler_addAndProcess", Qt::QueuedConnection,
                              Q_ARG(QString, QStringLiteral("index")));
    // Direct: the version check and its reply live in this thread.
    handler->upgradeServer();
    connect(handler, &ThreadHandler::versionChange, this, &MainWindow::versionChange);
    connect(this, &MainWindow::threadhandler_addAndProcess, handler, &ThreadHandler::threadhandler_addAndProcess);
    // Made here, not with the tray: a shutdown must end the program with or
    // without one.
    quitConnection = connect(handler, &ThreadHandler::threadhandler_quitApp, qApp, &QCoreApplication::quit);
    handlerThread->start();

    mainwindow_refreshAccounts();
    ui->comboBox_schedule->setCurrentIndex(2);
    boxGuard = false;
    ui->date_1->setDate(QDate::currentDate());
    mainwindow_loadSchedules();
    ui->tableWidget->insertRow(ui->tableWidget->rowCount());
    mainwindow_applyLook();
    ui->tableWidget->resizeColumnToContents(0);
    ui->tableWidget->resizeRowsToContents();

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        log(tr("System Tray AVAILABLE"));
        mainwindow_systemTraySetup();
    } else {
        log(tr("System Tray UNAVAILABLE"));
    }
}

MainWindow::~MainWindow()
{
    if (ThreadHandler *handler = threadHandler()) {
        // Runs are stopped as the shutdown stops them, but the application
        // goes on: whoever deletes the window decides when it ends.
        if (!handler->threadhandler_runningAccts().isEmpty()) {
            disconnect(quitConnection);
            handler->threadhandler_shutdown();
        }
        // Bounded; a thread that still runs is left undeleted.
        handlerThread->stop();
    }
    handlerThread.reset();
    ui.reset();
    delete browse.data();
}

ThreadHandler *MainWindow::threadHandler() const
{
    return handlerThread ? handlerThread->handler() : nullptr;
}

void MainWindow::log(const QString &text)
{
    emit debugSig(QtDebugMsg, QDateTime::currentDateTime(), text);
}

// Texts that carry names or paths are never read as rich text.
void MainWindow::warn(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::mainwindow_systemTraySetup()
{
    log(tr("mainwindow_systemTraySetup"));
    trayShowHide = new QAction(tr("&Show/Hide"), this);
    connect(trayShowHide, &QAction::triggered, this, &MainWindow::mainwindow_showHideWindow);
    trayExit = new QAction(tr("&Exit"), this);
    connect(trayExit, &QAction::triggered, this, &MainWindow::mainwindow_gracefulShutdown);

    trayMenu = new QMenu(this);
    trayMenu->addAction(trayShowHide);
    trayMenu->addSeparator();
    trayMenu->addAction(trayExit);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::mainwindow_trayIconClicked);
    trayIcon->setIcon(QIcon(QStringLiteral(":/quorvane")));
    trayIcon->setVisible(true);
}

void MainWindow::mainwindow_applyLook()
{
    config->configReadLook();
    config->configLookDefaults();
    config->configApplyLook(QStringLiteral("#MainWindow"));
}

void MainWindow::statusChange(qint8 state, qint64 row)
{
    log(tr("statusChange row '%1', state '%2'").arg(row).arg(state));
    QTableWidgetItem *item = ui->tableWidget->item(static_cast<int>(row), 3);
    if (!item)
        return;
    if (state == 1) {
        item->setData(Qt::DecorationRole, QIcon(QStringLiteral(":/lightGreen")));
        item->setData(Qt::ToolTipRole, tr("Archive has started. Click 'View Archives' for further account status."));
    } else {
        item->setData(Qt::DecorationRole, QIcon(QStringLiteral(":/lightRed")));
        item->setData(Qt::ToolTipRole, tr("Archive has not yet started."));
    }
}

void MainWindow::mainwindow_processTrigger(QString acctName, qint64 acctId)
{
    log(tr("mainwindow_processTrigger: %1").arg(DisplayText::printable(acctName)));
    emit threadhandler_addAndProcess(acctName);
    for (int row = 0; row < ui->tableWidget->rowCount(); ++row) {
        const QTableWidgetItem *item = ui->tableWidget->item(row, 3);
        if (item && item->data(Qt::UserRole).toLongLong() == acctId) {
            statusChange(1, row);
            break;
        }
    }
}

void MainWindow::disarmAlarm(Alarm *record)
{
    record->alarmTimerStop();
    disconnect(record, &Alarm::alarmTrigger, this, &MainWindow::mainwindow_processTrigger);
}

void MainWindow::releaseAlarm(Alarm *record)
{
    disarmAlarm(record);
    record->deleteLater();
}

void MainWindow::mainwindow_rearmSchedules()
{
    for (Alarm *record : qAsConst(*alarmList)) {
        disarmAlarm(record);
        connect(record, &Alarm::alarmTrigger, this, &MainWindow::mainwindow_processTrigger);
        record->alarmTimersSetup();
    }
}

void MainWindow::on_pushButton_archiveNow_clicked()
{
    // A failed save is told by the save; the schedules run all the same.
    mainwindow_saveAll();
    const QString appName = AppProps::text(appProps, SettingsKey::appName);
    if (alarmList->isEmpty()) {
        QMessageBox::warning(this, appName, tr("Schedule must be defined in order to archive."), QMessageBox::Ok);
        return;
    }
    const QList<Alarm *> records = *alarmList;
    for (Alarm *record : records)
        record->alarmExecute();
    statusBar()->showMessage(QStringLiteral("Archiving..."), 10000);
    QMessageBox::information(this, appName, tr("Archiving scheduled accounts now!"), QMessageBox::Ok);
}

void MainWindow::on_pushButton_browse_clicked()
{
    // One browse window at a time: a second click brings it back.
    if (browse) {
        browse->setWindowState(browse->windowState() & ~Qt::WindowMinimized);
        browse->show();
        browse->raise();
        browse->activateWindow();
        return;
    }
    for (Alarm *record : qAsConst(*alarmList))
        record->alarmInfo();
    const QStringList processing = threadHandler()->threadhandler_runningAccts();
    browse = new Browse(appProps, debug, config, processing, nullptr);
    connect(browse.data(), &Browse::browse_close, this, &MainWindow::mainWindow_browseClosed);
    connect(threadHandler(), &ThreadHandler::threadhandler_statusUpdate, browse.data(), &Browse::browse_statusUpdate);
    browse->show();
}

void MainWindow::mainWindow_browseClosed()
{
    auto *closed = qobject_cast<Browse *>(sender());
    if (!closed)
        closed = browse.data();
    if (!closed)
        return;
    disconnect(closed, &Browse::browse_close, this, &MainWindow::mainWindow_browseClosed);
    log(tr("BROWSE closed"));
    closed->deleteLater();
    if (closed == browse)
        browse = nullptr;
}

void MainWindow::openWebPage(const char *key)
{
    const QUrl url(AppProps::text(appProps, key));
    if (!QDesktopServices::openUrl(url)) {
        DialogHelp dialog(appProps);
        dialog.exec();
    }
}

void MainWindow::actionFeature_Request()
{
    openWebPage(SettingsKey::urlFeature);
}

void MainWindow::actionHelp()
{
    openWebPage(SettingsKey::urlHelp);
}

void MainWindow::actionAbout()
{
    DialogAbout dialog(appProps);
    dialog.exec();
}

void MainWindow::actionArchive_Options()
{
    DialogArchive dialog(appProps, debug, config);
    dialog.exec();
}

void MainWindow::actionEncryption()
{
    DialogEncryption dialog(appProps, debug, config);
    dialog.exec();
}

void MainWindow::actionChange_Look()
{
    MainWizardLook dialog(appProps, debug, config);
    dialog.exec();
    // The editor applies its font at once; rows sized for the old one would cut their texts.
    ui->tableWidget->resizeRowsToContents();
}

void MainWindow::versionChange()
{
    DialogUpgradeVersion dialog(appProps, debug, config);
    dialog.exec();
}

void MainWindow::actionClose()
{
    close();
}

void MainWindow::on_buttonBox_accepted()
{
    if (mainwindow_saveAll())
        close();
}

void MainWindow::on_buttonBox_rejected()
{
    close();
}

void MainWindow::mainwindow_trayIconClicked(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        mainwindow_showHideWindow();
}

void MainWindow::mainwindow_showHideWindow()
{
    setVisible(!isVisible());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    log(QStringLiteral("Close Event"));
    if (saved) {
        closeMainWindow_slot(event);
        return;
    }

    QMessageBox prompt(this);
    prompt.setText(QStringLiteral("<b>Save Changes?</b>"));
    prompt.setInformativeText(QStringLiteral("Do you want to save the changes you made?"));
    prompt.setStandardButtons(QMessageBox::Save | QMessageBox::Cancel);
    QPushButton *dontSave = prompt.addButton(QStringLiteral("Don't Save"), QMessageBox::NoRole);
    prompt.setDefaultButton(QMessageBox::Save);
    prompt.setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    prompt.setWindowIcon(QIcon(QStringLiteral(":/quorvane")));
    prompt.setIcon(QMessageBox::Question);
    prompt.exec();

    QAbstractButton *answer = prompt.clickedButton();
    if (answer == dontSave) {
        closeMainWindow_slot(event);
    } else if (answer == prompt.button(QMessageBox::Save)) {
        // A save that failed keeps the window and its changes.
        if (mainwindow_saveAll())
            closeMainWindow_slot(event);
        else
            event->ignore();
    } else {
        event->ignore();
    }
}

void MainWindow::closeMainWindow_slot(QCloseEvent *event)
{
    log(QStringLiteral("Close Event - closeMainWindow_slot"));
    event->ignore();
    if (!trayIcon) {
        // Nothing to hide to: a hidden window could never be shown again.
        mainwindow_gracefulShutdown();
        return;
    }
    const QString appName = AppProps::text(appProps, SettingsKey::appName);
    trayIcon->showMessage(appName, tr("%1 still running.  Access the application via this menu.").arg(appName),
                          QSystemTrayIcon::Information, 10000);
    mainwindow_showHideWindow();
}

void MainWindow::mainwindow_gracefulShutdown()
{
    if (shuttingDown)
        return;
    shuttingDown = true;
    const QString text = tr("Graceful shutdown.  May take a moment to shutdown archiving.  Please be patient.");
    const QList<QWidget *> tipsBefore = shownTips();
    QWidget *notice = nullptr;
    if (trayIcon) {
        trayIcon->showMessage(AppProps::text(appProps, SettingsKey::appName), text, QSystemTrayIcon::Information,
                              10000);
        // The balloon, where the tray draws one itself (a desktop's own
        // notifications are none of this program's windows).
        for (QWidget *tip : shownTips()) {
            if (!tipsBefore.contains(tip))
                notice = tip;
        }
    } else {
        statusBar()->showMessage(text);
        if (isVisible())
            notice = statusBar();
    }
    // The shutdown blocks this thread for up to eleven seconds: it starts
    // from the event loop once the notice has been painted (a loaded
    // machine may take a while to show a new window), or after
    // noticeWaitMs without it.
    auto shutdown = [this] {
        if (ThreadHandler *handler = threadHandler())
            handler->threadhandler_shutdown();
    };
    if (notice)
        new AfterPaint(notice, noticeWaitMs, this, shutdown);
    else
        QTimer::singleShot(0, this, shutdown);
}

QList<QWidget *> MainWindow::shownTips()
{
    QList<QWidget *> tips;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->windowType() == Qt::ToolTip && widget->isVisible())
            tips << widget;
    }
    return tips;
}

// The schedule editor.

void MainWindow::on_comboBox_schedule_currentIndexChanged(QString selection)
{
    if (!ScheduleForm::showOptions(ScheduleForm::widgetsOf(ui.get()), selection))
        warn(AppProps::text(appProps, SettingsKey::appName), tr("Invalid Selection"));
}

void MainWindow::mainwindow_refreshAccounts()
{
    // The main Config's accounts as the file holds them, in the order and
    // fields of their types. A file that does not read keeps the boxes
    // there are (the schedules' reload tells the user).
    {
        Config accounts(appProps, debug);
        if (ConfigEdit::read(&accounts, appProps)) {
            Config definitions(appProps, debug);
            definitions.configLoad(AppProps::text(appProps, SettingsKey::define));
            QList<AcctDetails *> acctList;
            accounts.configReadAccts(&acctList);
            QList<HandlerDef *> defList;
            definitions.configReadDefs(&defList);
            config->configWriteAccts(&defList, &acctList);
            qDeleteAll(acctList);
            qDeleteAll(defList);
        } else if (!accountBoxes.isEmpty()) {
            return;
        }
    }

    QStringList names;
    config->configAcctNames(names);
    std::sort(names.begin(), names.end());

    // Between line_2 and pushButton_acct: the old boxes and their spacer.
    QVBoxLayout *layout = ui->verticalLayout;
    while (layout->count() > 3) {
        QLayoutItem *item = layout->takeAt(2);
        delete item->widget();
        delete item;
    }
    // Connected once ticked: the tick calls no slot.
    accountBoxes = ScheduleForm::insertAccountBoxes(layout, 2, names, ui->groupBox_accounts);
    for (QCheckBox *box : qAsConst(accountBoxes))
        connect(box, &QCheckBox::stateChanged, this, &MainWindow::buttonClicked_accts);
    layout->insertItem(2 + accountBoxes.size(), new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    ScheduleForm::orderAccountBoxes(ui->checkBox_all, accountBoxes, ui->pushButton_acct);
}

void MainWindow::buttonClicked_accts(int checked)
{
    ScheduleForm::followAccountBox(checked, ui->checkBox_all, accountBoxes, &boxGuard);
}

void MainWindow::buttonClicked_all(int checked)
{
    ScheduleForm::followAllBox(checked, accountBoxes, &boxGuard);
}

qint64 MainWindow::mainwindow_nextAlarmId()
{
    return ScheduleForm::nextAlarmId(*alarmList);
}

void MainWindow::buttonClicked_add()
{
    if (accountBoxes.isEmpty()) {
        QMessageBox::warning(this, tr("Warning"), tr("You must define an account in order to set a schedule."),
                             QMessageBox::Ok);
        return;
    }
    saved = false;
    const QStringList accounts = ScheduleForm::tickedAccounts(accountBoxes);
    if (accounts.isEmpty()) {
        QMessageBox::warning(this, tr("Warning"), tr("You must select an account in order to set a schedule."),
                             QMessageBox::Ok);
        return;
    }
    // Owned by the list, as every record in it; armed at the next save.
    auto *record = new Alarm(appProps, debug);
    ScheduleForm::readForm(ScheduleForm::widgetsOf(ui.get()), accounts, mainwindow_nextAlarmId(), record);
    alarmList->append(record);
    mainwindow_addScheduleRow(record);
}

void MainWindow::mainwindow_addScheduleRow(Alarm *record)
{
    bool known = true;
    const QString schedule = ScheduleForm::scheduleText(record, &known);
    if (!known)
        warn(AppProps::text(appProps, SettingsKey::appName), ScheduleForm::unknownKindText(record));
    mainwindow_insertScheduleRow(ScheduleForm::accountsText(record), schedule, record);
}

void MainWindow::mainwindow_insertScheduleRow(const QString &accounts, const QString &schedule, Alarm *record)
{
    // The light is set while the new row is still the top one.
    ScheduleForm::SortingPause pause(ui->tableWidget);
    ScheduleForm::insertRow(ui->tableWidget, accounts, schedule, record);
    statusChange(0, 0);
}

void MainWindow::buttonClicked_remove()
{
    saved = false;
    QTableWidget *table = ui->tableWidget;
    const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
    if (table->rowCount() < 2 || ranges.isEmpty() || ranges.first().bottomRow() == table->rowCount() - 1)
        return;
    const int row = ranges.first().topRow();
    bool ok = false;
    const qint64 id = ScheduleForm::rowId(table, row, &ok);
    if (!ok)
        return;
    for (Alarm *record : qAsConst(*alarmList)) {
        if (record->alarmGetId() != id)
            continue;
        log(tr("Removed alarm: %1").arg(DisplayText::printable(record->alarmGetAccounts().join(QLatin1Char(',')))));
        alarmList->removeOne(record);
        releaseAlarm(record);
        break;
    }
    table->removeRow(row);
}

void MainWindow::tableClicked_sort(int)
{
    ui->tableWidget->resizeRowsToContents();
}

void MainWindow::on_tableWidget_currentCellChanged(int currentRow, int, int, int)
{
    ui->pushButton_schedules_remove->setEnabled(currentRow >= 0 && currentRow != ui->tableWidget->rowCount() - 1);
}

void MainWindow::mainwindow_copyEnabled()
{
    ScheduleForm::copyEnabled(ui->tableWidget, *alarmList);
}

bool MainWindow::mainwindow_writeSchedules()
{
    // Loaded afresh: the file may have changed since (a new password's check
    // value, an editor's save). A load that fell back to the empty template
    // would write a file of nothing but schedules.
    const QString path = AppProps::text(appProps, SettingsKey::config);
    if (!schedulesRead) {
        ConfigEdit::refused(appProps, this);
        return false;
    }
    if (!QFileInfo::exists(path)) {
        warn(AppProps::text(appProps, SettingsKey::appName), tr("%1 could not be read. Nothing was saved.").arg(path));
        return false;
    }
    if (!ConfigEdit::load(config, appProps, this))
        return false;
    config->configWriteAlarms(alarmList);
    if (!ConfigEdit::save(config, appProps, this))
        return false;
    saved = true;
    return true;
}

bool MainWindow::mainwindow_saveAll()
{
    statusBar()->showMessage(QStringLiteral("Saving Configuration"));
    mainwindow_copyEnabled();
    const bool written = mainwindow_writeSchedules();
    if (written)
        statusBar()->showMessage(QStringLiteral("Configuration Saved"), 5000);
    else
        statusBar()->showMessage(QStringLiteral("Configuration not saved"));
    // From memory even when nothing was written: Archive Now runs them.
    mainwindow_rearmSchedules();
    return written;
}

void MainWindow::actionSave()
{
    mainwindow_saveAll();
}

void MainWindow::on_pushButton_save_clicked()
{
    if (mainwindow_saveAll())
        QMessageBox::information(this, AppProps::text(appProps, SettingsKey::appName), tr("Schedule saved!"),
                                 QMessageBox::Ok);
}

bool MainWindow::mainwindow_loadSchedules()
{
    // Emptied, the list would be saved over the stored schedules.
    if (!ConfigEdit::open(config, appProps, this))
        return false;
    schedulesRead = true;
    QTableWidget *table = ui->tableWidget;
    for (int row = table->rowCount(); row >= 0; --row)
        table->removeRow(row);
    const QList<Alarm *> previous = *alarmList;
    for (Alarm *record : previous)
        disarmAlarm(record);
    config->configReadAlarms(alarmList);
    for (Alarm *record : previous) {
        if (!alarmList->contains(record))
            record->deleteLater();
    }
    for (Alarm *record : qAsConst(*alarmList)) {
        mainwindow_addScheduleRow(record);
        connect(record, &Alarm::alarmTrigger, this, &MainWindow::mainwindow_processTrigger);
        record->alarmTimersSetup();
    }
    return true;
}

bool MainWindow::mainwindow_resetSchedules()
{
    if (!mainwindow_loadSchedules())
        return false;
    saved = true;
    ui->tableWidget->insertRow(ui->tableWidget->rowCount());
    return true;
}

void MainWindow::on_pushButton_undo_clicked()
{
    mainwindow_resetSchedules();
}

void MainWindow::on_pushButton_acct_clicked()
{
    Config definitions(appProps, debug);
    const QList<Alarm *> before = *alarmList;
    for (Alarm *record : before)
        disarmAlarm(record);
    bool accepted = false;
    {
        MainWizardAcct editor(appProps, debug, config, &definitions, alarmList, threadHandler());
        accepted = editor.exec() == QDialog::Accepted;
    }
    // The editor reads the list afresh and takes a removed account out of
    // its schedules; whichever list is kept, the other's records go.
    auto release = [](const QList<Alarm *> &records, const QList<Alarm *> &kept) {
        for (Alarm *record : records) {
            if (!kept.contains(record))
                record->deleteLater();
        }
    };
    mainwindow_refreshAccounts();
    if (mainwindow_resetSchedules()) {
        release(before, *alarmList);
        return;
    }
    // The file did not read: the schedules stay those in memory. Ok saved
    // the editor's; Cancel leaves those the window had, untouched by it.
    if (accepted) {
        release(before, *alarmList);
    } else {
        release(*alarmList, before);
        *alarmList = before;
    }
    if (*alarmList != before) {
        QTableWidget *table = ui->tableWidget;
        for (int row = table->rowCount(); row >= 0; --row)
            table->removeRow(row);
        for (Alarm *record : qAsConst(*alarmList))
            mainwindow_addScheduleRow(record);
        table->insertRow(table->rowCount());
    }
    mainwindow_rearmSchedules();
}
