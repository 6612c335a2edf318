#ifndef MAINWIZARD_H
#define MAINWIZARD_H

#include <QDateTime>
#include <QWidget>

class Debug;
class QPushButton;

// The first-run window: three steps (accounts, schedules, look), then Done.
class MainWizard : public QWidget
{
    Q_OBJECT
public:
    MainWizard(Debug *debug, QObject *appProps);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void mainwizard_controllerTrigger();
    void mainwizard_step1();
    void mainwizard_step2();
    void mainwizard_step3();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pushButton_done_clicked();

private:
    Debug *debug;
    QObject *appProps;
    bool done = false;
};

#endif
