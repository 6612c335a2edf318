#ifndef DIALOGENCRYPTION_H
#define DIALOGENCRYPTION_H

#include <QDateTime>
#include <QDialog>

#include <memory>

class Config;
class Debug;

namespace Ui {
class DialogEncryption;
}

// Switches the encryption of config.xml on and off (the admin map of the
// main Config) and opens the dialogs that set and change the password.
class DialogEncryption : public QDialog
{
    Q_OBJECT
public:
    DialogEncryption(QObject *appProps, Debug *debug, Config *config);
    ~DialogEncryption() override;

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

private slots:
    void on_buttonBox_accepted();
    void on_pushButton_changePw_clicked();
    void on_checkBox_db_toggled(bool checked);
    void on_checkBox_acct_toggled(bool checked);

private:
    void dialogEncryption_openFirstPassword();

    std::unique_ptr<Ui::DialogEncryption> ui;
    QObject *appProps;
    Debug *debug;
    Config *config;
};

#endif
