#ifndef DIALOGPASSWORD_H
#define DIALOGPASSWORD_H

#include <QDateTime>
#include <QDialog>

#include <memory>

class Config;
class Debug;

namespace Ui {
class DialogPassword;
}

// The administrator-password prompt of the main Config; lives for the run.
// It runs inside the Config's load and returns once a typed password has
// passed the check.
class DialogPassword : public QDialog
{
    Q_OBJECT
public:
    DialogPassword(QObject *appProps, Debug *debug, Config *config);
    ~DialogPassword() override;

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

public slots:
    void getPassword();

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // true once the typed password passed and is stored.
    bool acceptTyped();
    void dialogPassword_showError(const QString &text);

    QObject *appProps;
    Debug *debug;
    Config *config;
    // Set once a password has passed in the current prompt.
    bool accepted = false;
    std::unique_ptr<Ui::DialogPassword> ui;
};

#endif
