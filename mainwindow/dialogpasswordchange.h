#ifndef DIALOGPASSWORDCHANGE_H
#define DIALOGPASSWORDCHANGE_H

#include <QDateTime>
#include <QDialog>

#include <memory>

class Config;
class Debug;

namespace Ui {
class DialogPasswordChange;
}

// Replaces the administrator password held in this run. After a valid
// change it waits, buttons disabled, until the thread handler has answered
// (Config::passwdResetCompleteSig), then closes.
class DialogPasswordChange : public QDialog
{
    Q_OBJECT
public:
    DialogPasswordChange(QObject *appProps, Debug *debug, Config *config);
    ~DialogPasswordChange() override;

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void passwdResetComplete();

private:
    void dialogPasswordChange_clearErrors();
    void dialogPasswordChange_showError(const QString &text);

    QObject *appProps;
    Debug *debug;
    Config *config;
    std::unique_ptr<Ui::DialogPasswordChange> ui;
    QMetaObject::Connection resetConnection;
};

#endif
