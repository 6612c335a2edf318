#ifndef DIALOGPASSWORD_H
#define DIALOGPASSWORD_H

#include <QDateTime>
#include <QDialog>

class Config;
class Debug;
class QLabel;
class QLineEdit;

// The administrator-password prompt of the main Config; lives for the run.
class DialogPassword : public QDialog
{
    Q_OBJECT
public:
    DialogPassword(QObject *appProps, Debug *debug, Config *config);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

public slots:
    void getPassword();

private slots:
    void on_buttonOk_clicked();
    void on_buttonCancel_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool acceptTyped();

    QObject *appProps;
    Debug *debug;
    Config *config;
    QLineEdit *passwordEdit;
    QLabel *errorLabel;
};

#endif
