/*
 * A schedule editor that works on the caller's alarm list. The dialog reads the schedules from
 * config.xml into that list and shows each one as a table row, with one empty row kept at the
 * bottom. Add turns the form and the ticked account boxes into a new record and adds it to both
 * the list and the table. Remove deletes the selected record and its row. Undo reloads the
 * schedules from the file. Save and Ok first copy each row's Enabled box into its record, then
 * write the list into a config that is loaded fresh for that save. Saving is refused unless the
 * list was read successfully when the dialog opened or on Undo.
 */
#include "mainwizardsched.h"
#include "ui_mainwizardsched.h"

#include "alarm.h"
#include "appprops.h"
#include "columnfit.h"
#include "config.h"
#include "configedit.h"
#include "debug.h"
#include "scheduleform.h"

#include <QCheckBox>
#include <QMessageBox>

#include <algorithm>

MainWizardSched::MainWizardSched(QStringList accountNames, QList<Alarm *> *alarmList, QObject *appProps, Debug *debug)
    : QDialog(nullptr)
    , appProps(appProps)
    , debug(debug)
    , config(new Config(appProps, debug))
    , ui(new Ui::MainWizardSched)
    , alarmList(alarmList)
{
    Debug::wire(this, debug);
    // By UTF-16 code unit, case-sensitive: "Zeta" before "alpha".
    std::sort(accountNames.begin(), accountNames.end());
    this->accountNames = accountNames;

    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->pushButton_save->setIcon(QIcon(QStringLiteral(":/save")));
    ui->pushButton_undo->setIcon(QIcon(QStringLiteral(":/undo")));
    ui->pushButton_schedules_add->setIcon(QIcon(QStringLiteral(":/add")));
    ui->pushButton_schedules_remove->setIcon(QIcon(QStringLiteral(":/subtract")));

    connect(ui->checkBox_all, &QCheckBox::stateChanged, this, &MainWizardSched::buttonClicked_all);
    connect(ui->pushButton_schedules_add, &QPushButton::clicked, this, &MainWizardSched::buttonClicked_add);
    connect(ui->pushButton_schedules_remove, &QPushButton::clicked, this, &MainWizardSched::buttonClicked_remove);
    connect(ui->tableWidget->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &MainWizardSched::tableClicked_sort);

    // Before the form's spacer; connected once ticked, so the tick calls no
    // slot.
    accountBoxes = ScheduleForm::insertAccountBoxes(ui->verticalLayout, 2, this->accountNames, ui->groupBox_accounts);
    for (QCheckBox *box : qAsConst(accountBoxes))
        connect(box, &QCheckBox::stateChanged, this, &MainWizardSched::buttonClicked_accts);
    ScheduleForm::orderAccountBoxes(ui->checkBox_all, accountBoxes, ui->comboBox_schedule);

    ui->comboBox_schedule->setCurrentIndex(2);
    // From here on, boxGuard is the shared flag that the follow functions use between the All box
    // and the account boxes.
    boxGuard = false;
    ui->date_1->setDate(QDate::currentDate());
    ui->tableWidget->resizeColumnToContents(0);
    // As on the main window: Account(s) and Schedule share the width the
    // Enabled boxes leave, whatever the rows, so that no scroll bar shows.
    ColumnFit::install(ui->tableWidget, {1, 2});
    ScheduleForm::keyboardTable(ui->tableWidget);

    mainwizardsched_loadConfig();
    // This is the trailing empty row. Remove and the Remove button's enabling both treat the last
    // row as no schedule.
    ui->tableWidget->insertRow(ui->tableWidget->rowCount());

    // The look is applied only after the table has been filled.
    config->configReadLook();
    config->configLookDefaults();
    config->configApplyLook(QStringLiteral("#MainWizardSched"));
}

MainWizardSched::~MainWizardSched()
{
    // The widgets outlive this part of the object: nothing they emit while
    // they go may reach the slots.
    ui->tableWidget->disconnect(this);
}

void MainWizardSched::warn(const QString &text)
{
    // Plain: a text may quote what config.xml holds.
    QMessageBox box(QMessageBox::Warning, AppProps::text(appProps, SettingsKey::appName), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWizardSched::on_comboBox_schedule_currentIndexChanged(QString selection)
{
    // A schedule kind that showOptions does not recognise only warns. The combo box keeps the
    // selection.
    if (!ScheduleForm::showOptions(ScheduleForm::widgetsOf(ui.get()), selection))
        warn(tr("Invalid Selection"));
}

void MainWizardSched::buttonClicked_accts(int checked)
{
    ScheduleForm::followAccountBox(checked, ui->checkBox_all, accountBoxes, &boxGuard);
}

void MainWizardSched::buttonClicked_all(int checked)
{
    ScheduleForm::followAllBox(checked, accountBoxes, &boxGuard);
}

qint64 MainWizardSched::mainwizardsched_nextAlarmId()
{
    // The id is derived from the records already in the list, so it is taken before the new record
    // is appended.
    return ScheduleForm::nextAlarmId(*alarmList);
}

void MainWizardSched::buttonClicked_add()
{
    // There are two separate refusals: no account exists at all, or accounts exist but none is
    // ticked.
    if (accountBoxes.isEmpty()) {
        warn(tr("You must define an account in order to set a schedule."));
        return;
    }
    const QStringList accounts = ScheduleForm::tickedAccounts(accountBoxes);
    if (accounts.isEmpty()) {
        warn(tr("You must select an account in order to set a schedule."));
        return;
    }
    // Owned by the list, as every record in it.
    auto *record = new Alarm(appProps, debug);
    ScheduleForm::readForm(ScheduleForm::widgetsOf(ui.get()), accounts, mainwizardsched_nextAlarmId(), record);
    alarmList->append(record);
    mainwizardsched_addScheduleRow(record);
}

void MainWizardSched::mainwizardsched_addScheduleRow(Alarm *record)
{
    bool known = true;
    const QString schedule = ScheduleForm::scheduleText(record, &known);
    if (!known)
        warn(ScheduleForm::unknownKindText(record));
    ScheduleForm::insertRow(ui->tableWidget, ScheduleForm::accountsText(record), schedule, record);
}

void MainWizardSched::buttonClicked_remove()
{
    QTableWidget *table = ui->tableWidget;
    const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
    // This returns when only the empty row exists, when nothing is selected, or when the selection
    // ends on the empty row. For example, with 3 rows, a selection ending on row 2 does nothing.
    if (table->rowCount() < 2 || ranges.isEmpty() || ranges.first().bottomRow() == table->rowCount() - 1)
        return;
    // Only the top row of the first selected range is removed.
    const int row = ranges.first().topRow();
    bool ok = false;
    const qint64 id = ScheduleForm::rowId(table, row, &ok);
    // A row whose id does not read removes nothing, neither the record nor the row.
    if (!ok)
        return;
    // Only the first record with that id is deleted. The loop breaks right after removeOne because
    // the list it walks has just changed.
    for (Alarm *record : qAsConst(*alarmList)) {
        if (record->alarmGetId() == id) {
            // Never armed nor connected here.
            alarmList->removeOne(record);
            delete record;
            break;
        }
    }
    // The row goes even when no record carried its id.
    table->removeRow(row);
}

void MainWizardSched::tableClicked_sort(int)
{
    ui->tableWidget->resizeRowsToContents();
}

void MainWizardSched::on_tableWidget_currentCellChanged(int currentRow, int, int, int)
{
    // The button is enabled only for a current row that is not the trailing empty row.
    ui->pushButton_schedules_remove->setEnabled(currentRow >= 0 && currentRow != ui->tableWidget->rowCount() - 1);
}

bool MainWizardSched::mainwizardsched_loadConfig()
{
    // Emptied, the list would be saved over the stored schedules.
    if (!ConfigEdit::open(config.get(), appProps, this))
        return false;
    // listRead is set only once the file opened, so a failed open keeps Save and Ok refusing.
    listRead = true;
    QTableWidget *table = ui->tableWidget;
    // This clears every row, the empty one too, before the table is refilled from the list.
    for (int row = table->rowCount(); row >= 0; --row)
        table->removeRow(row);
    config->configReadAlarms(alarmList);
    for (Alarm *record : qAsConst(*alarmList))
        mainwizardsched_addScheduleRow(record);
    return true;
}

bool MainWizardSched::mainwizardsched_saveConfig()
{
    if (!listRead) {
        ConfigEdit::refused(appProps, this);
        return false;
    }
    // Loaded afresh, so that what the other steps saved stays; a file that
    // is there but does not load is not saved over.
    config.reset(new Config(appProps, debug));
    if (!ConfigEdit::load(config.get(), appProps, this))
        return false;
    // Only the schedules are written into the freshly loaded document.
    config->configWriteAlarms(alarmList);
    return ConfigEdit::save(config.get(), appProps, this);
}

void MainWizardSched::on_pushButton_undo_clicked()
{
    // The old pointers are kept apart and freed only after the reload succeeds. A failed open
    // leaves the list and the table as they were.
    const QList<Alarm *> previous = *alarmList;
    if (!mainwizardsched_loadConfig())
        return;
    qDeleteAll(previous);
    // The reload cleared the empty row, so it is added back here, just as the constructor does.
    ui->tableWidget->insertRow(ui->tableWidget->rowCount());
}

void MainWizardSched::on_pushButton_save_clicked()
{
    // The Enabled boxes live only in the table until this copies them into the records.
    ScheduleForm::copyEnabled(ui->tableWidget, *alarmList);
    if (mainwizardsched_saveConfig())
        QMessageBox::information(this, AppProps::text(appProps, SettingsKey::appName), tr("Schedule saved!"),
                                 QMessageBox::Ok);
}

void MainWizardSched::on_pushButton_ok_clicked()
{
    // Only the list counts: an empty row is no schedule.
    if (alarmList->isEmpty()) {
        const QString appName = AppProps::text(appProps, SettingsKey::appName);
        warn(tr("You must add a schedule for %1 to archive the account information.").arg(appName));
        return;
    }
    // As with Save, the Enabled boxes are copied in before writing. A failed save keeps the dialog
    // open.
    ScheduleForm::copyEnabled(ui->tableWidget, *alarmList);
    if (!mainwizardsched_saveConfig())
        return;
    // The signal goes out only after a successful save, and before the dialog closes.
    emit mainwizardsched_completed();
    accept();
}

void MainWizardSched::on_pushButton_cancel_clicked()
{
    // Closes the dialog without writing config.xml.
    reject();
}
