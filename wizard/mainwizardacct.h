#ifndef MAINWIZARDACCT_H
#define MAINWIZARDACCT_H

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AcctDetails;
class Alarm;
class Config;
class Debug;
class HandlerDef;
class QEventLoop;
class QIcon;
class QTableWidgetItem;
class ThreadHandler;

namespace Ui {
class MainWizardAcct;
}

// The account editor: the account types of define.xml in a grouped list,
// a form built from the chosen type's fields, the accounts of config.xml.
// An account is added only after a live connection test and removed with
// its schedules (and, if the user agrees, its archive database once Ok has
// saved); Ok writes accounts and schedules back to config.xml.
class MainWizardAcct : public QDialog
{
    Q_OBJECT
public:
    // alarmList is the caller's: refilled from config.xml here (records it
    // held stay the caller's to release), edited by Remove. A null
    // threadHandler leaves acctRemove unconnected.
    MainWizardAcct(QObject *appProps, Debug *debug, Config *configMain, Config *configDefs, QList<Alarm *> *alarmList,
                   ThreadHandler *threadHandler);
    ~MainWizardAcct() override;

    // What Add's connection test runs, on the test's thread; an empty
    // function means the real test through the account handler.
    typedef std::function<bool(AcctDetails *)> ConnectionTester;
    static void setConnectionTester(ConnectionTester tester);

    // The fields form: built from a type's definition, read back into a
    // record, validated with red lines in errorMsg_layout.
    // null when no form is shown.
    std::unique_ptr<AcctDetails> mainWizardAcct_getAcctDetails();
    // true when it showed at least one error line.
    bool mainWizardAcct_validate(AcctDetails *acct);
    bool mainWizardAcct_showError(const QString &text);
    void mainWizardAcct_showAcct(const QString &acctName);
    void mainWizardAcct_selectType(const QString &name);
    QString mainWizardAcct_fieldKey(const QString &def, const QString &name) const;
    QString mainWizardAcct_fieldType(const QString &def, const QString &name) const;

public slots:
    // Also gives a running connection test up: Escape and closing the
    // window come here, and Cancel while no test runs.
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void acctRemove(QString acctName);
    void mainwizardaccount_completed();

private slots:
    void on_comboBox_acct_currentIndexChanged(QString handler);
    void on_pushButton_add_clicked();
    void on_pushButton_remove_clicked();
    void on_tableWidget_itemSelectionChanged();
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();
    void on_tableWidget_itemClicked(QTableWidgetItem *item);

private:
    void log(QtMsgType type, const QString &text);
    void mainWizardAcct_loadDefine();
    // true, after a warning, when config.xml is there but did not read (a
    // missing file is a first run: its lists are read as empty).
    bool mainWizardAcct_loadConfig();
    void mainWizardAcct_fillTypes();
    // The type the editor starts with: Gmail, else the first type.
    void startType();
    // As at the start: no row selected, Remove disabled, the start's type
    // with an empty form.
    void clearSelectedAccount();
    // The selected account in the form, Remove enabled; with none
    // selected, Remove disabled and the form as it is.
    void showSelectedAccount();
    bool mainWizardAcct_typeIcon(qint64 index, QIcon *icon);
    void mainWizardAcct_addRow(const QString &def, const QString &name, qint64 row);
    void mainWizardAcct_removeAcctDetails(const QString &name);
    // The header over the accounts of a type define.xml no longer has; null
    // while there is none.
    QTableWidgetItem *unknownHeaderRow() const;
    // Removes that header once no such account is left under it.
    void dropEmptyUnknownHeader();
    bool mainWizardAcct_testConnection(AcctDetails *acct);

    // Replaces the form with one for def, filled from acct when given.
    void buildForm(const HandlerDef *def, const AcctDetails *acct);
    void clearForm();
    void clearErrors();
    // cause: why the test failed, as the connection test says it.
    void showConnectionFailed(const QString &cause);
    void removeFromSchedules(const QString &name);

    std::unique_ptr<Ui::MainWizardAcct> ui;
    QObject *appProps;
    Debug *debug;
    Config *configDefs;
    Config *configMain;
    // Owned with every record in them.
    QList<HandlerDef *> handlerList;
    QList<Alarm *> *alarmList;
    QList<AcctDetails *> acctList;
    QPointer<QWidget> formContainer;
    // Where Add waits for a connection test; null while none runs.
    QEventLoop *testWait = nullptr;
    // config.xml was there but did not read: Ok saves nothing.
    bool listsUnread = false;
    // Accounts removed whose archive the user agreed to delete; deleted
    // once Ok has saved, never on Cancel.
    QStringList removals;
};

#endif
