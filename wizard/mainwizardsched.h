#ifndef MAINWIZARDSCHED_H
#define MAINWIZARDSCHED_H

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QStringList>

#include <memory>

class Alarm;
class Config;
class Debug;
class QCheckBox;

namespace Ui {
class MainWizardSched;
}

// The wizard's step 2: the main window's schedule editor as a dialog, for
// the accounts made in step 1. It only reads and writes the schedules of
// config.xml; nothing it saves runs before the main window loads it. OK
// saves and completes the step; Cancel leaves what Save stored.
class MainWizardSched : public QDialog
{
    Q_OBJECT
public:
    // alarmList is the caller's and is refilled from config.xml here (the
    // records it held stay the caller's to release); records this dialog
    // takes out of it again (Remove, Undo) it releases itself. A file that
    // does not read leaves the list as it is and is not saved over.
    MainWizardSched(QStringList accountNames, QList<Alarm *> *alarmList, QObject *appProps, Debug *debug);
    ~MainWizardSched() override;

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    // OK saved the schedules.
    void mainwizardsched_completed();

private slots:
    void on_comboBox_schedule_currentIndexChanged(QString selection);
    void buttonClicked_accts(int checked);
    void buttonClicked_all(int checked);
    void buttonClicked_add();
    void buttonClicked_remove();
    void tableClicked_sort(int col);
    void on_pushButton_save_clicked();
    void on_pushButton_undo_clicked();
    void on_tableWidget_currentCellChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();

private:
    void warn(const QString &text);
    qint64 mainwizardsched_nextAlarmId();
    void mainwizardsched_addScheduleRow(Alarm *record);
    // Replaces the list and the rows with the file's schedules; false, after
    // a warning, when config.xml is there but did not read: both stay.
    bool mainwizardsched_loadConfig();
    // false, after telling the user, when nothing was written.
    bool mainwizardsched_saveConfig();

    QObject *appProps;
    Debug *debug;
    std::unique_ptr<Config> config;
    std::unique_ptr<Ui::MainWizardSched> ui;
    QStringList accountNames;
    QList<QCheckBox *> accountBoxes;
    bool boxGuard = true;
    QList<Alarm *> *alarmList;
    // The list came from config.xml: only then may it be saved over it.
    bool listRead = false;
};

#endif
