#ifndef MAINWIZARD_H
#define MAINWIZARD_H

#include <QDateTime>
#include <QPixmap>
#include <QWidget>

#include <memory>

class Config;
class Debug;
class QLabel;

namespace Ui {
class MainWizard;
}

// The first-run window: three step images (accounts, schedules, look),
// opened by a click or from the keyboard, in order; a done step is covered
// by a check mark; Done hands over to the main window. Closing it any other
// way asks whether to leave the program.
class MainWizard : public QWidget
{
    Q_OBJECT
public:
    // Built hidden; applies the stored look.
    MainWizard(Debug *debug, QObject *appProps);
    ~MainWizard() override;

    // The step highlighted from the keyboard (0: none, or Done has the
    // focus) and the highest step completed.
    qint8 focusedStep() const { return focusStep; }
    qint8 completedSteps() const { return stepsDone; }

signals:
    // A step was pressed and may open.
    void mainwizard_step1();
    void mainwizard_step2();
    void mainwizard_step3();
    void mainwizard_done();
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    // Done was pressed and the wizard closes: the main phase begins.
    void mainwizard_controllerTrigger();

public slots:
    void mainwizard_release(QLabel *object, bool within);
    void mainwizard_hoverIn(QLabel *object);
    void mainwizard_hoverOut(QLabel *object);
    void mainwizard_doneStep1();
    void mainwizard_doneStep2();
    void mainwizard_doneStep3();

protected:
    // Records a Return or Enter pressed here: only its release acts.
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pushButton_done_clicked();

private:
    void log(const QString &text);
    void mainwizard_highlightStep1();
    void mainwizard_highlightStep2();
    void mainwizard_highlightStep3();
    // The keyboard's place: a step (highlighted), or Done (no step).
    void mainwizard_focusStep(qint8 step);
    void mainwizard_focusDone();
    void mainwizard_step1Pressed();
    void mainwizard_step2Pressed();
    void mainwizard_step3Pressed();
    void mainwizard_markStepDone(QWidget *overlay);

    QObject *appProps;
    Debug *debug;
    std::unique_ptr<Config> config;
    std::unique_ptr<Ui::MainWizard> ui;
    QPixmap pixStep1;
    QPixmap pixStep1Hover;
    QPixmap pixStep2;
    QPixmap pixStep2Hover;
    QPixmap pixStep3;
    QPixmap pixStep3Hover;
    // Children of the step labels; they go before the labels do.
    QWidget stepOverlay1;
    QWidget stepOverlay2;
    QWidget stepOverlay3;
    qint8 stepsDone = 0;
    qint8 focusStep = 0;
    bool doneClicked = false;
    // The Return or Enter whose press reached the wizard; 0 for none.
    int pressedKey = 0;
};

#endif
