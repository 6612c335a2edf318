#include "mainwizard.h"
#include "ui_mainwizard.h"

#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "mainwizardfilter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>

MainWizard::MainWizard(Debug *debug, QObject *appProps)
    : QWidget(nullptr)
    , appProps(appProps)
    , debug(debug)
    , ui(new Ui::MainWizard)
{
    Debug::wire(this, debug);
    ui->setupUi(this);
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));

    QLabel *const steps[] = {ui->step1, ui->step2, ui->step3};
    auto *filter = new MainWizardFilter(this);
    for (QLabel *step : steps) {
        step->setAttribute(Qt::WA_Hover);
        step->installEventFilter(filter);
    }
    connect(filter, &MainWizardFilter::mainwizardfilter_release, this, &MainWizard::mainwizard_release);
    connect(filter, &MainWizardFilter::mainwizardfilter_hoverIn, this, &MainWizard::mainwizard_hoverIn);
    connect(filter, &MainWizardFilter::mainwizardfilter_hoverOut, this, &MainWizard::mainwizard_hoverOut);

    pixStep1.load(QStringLiteral(":/step1"));
    pixStep1Hover.load(QStringLiteral(":/step1_hover"));
    pixStep2.load(QStringLiteral(":/step2"));
    pixStep2Hover.load(QStringLiteral(":/step2_hover"));
    pixStep3.load(QStringLiteral(":/step3"));
    pixStep3Hover.load(QStringLiteral(":/step3_hover"));

    // Plain widgets without mouse handling: a click on a covered label still
    // reaches the label.
    QWidget *const overlays[] = {&stepOverlay1, &stepOverlay2, &stepOverlay3};
    for (int i = 0; i < 3; ++i) {
        overlays[i]->setParent(steps[i]);
        overlays[i]->setGeometry(QRect(QPoint(0, 0), steps[i]->size()));
    }

    config.reset(new Config(appProps, debug));
    config->configLoad(AppProps::text(appProps, SettingsKey::config));
    config->configReadLook();
    config->configLookDefaults();
    config->configApplyLook(QStringLiteral("#MainWizard"));
}

MainWizard::~MainWizard()
{
    // The labels outlive this part of the object, and hiding the window on
    // the way out makes them report the mouse leaving: that must not reach
    // the slots any more.
    for (MainWizardFilter *filter : findChildren<MainWizardFilter *>(QString(), Qt::FindDirectChildrenOnly))
        filter->disconnect(this);
}

void MainWizard::log(const QString &text)
{
    emit debugSig(QtDebugMsg, QDateTime::currentDateTime(), text);
}

void MainWizard::mainwizard_highlightStep1()
{
    ui->step1->setPixmap(pixStep1Hover);
    ui->step2->setPixmap(pixStep2);
    ui->step3->setPixmap(pixStep3);
}

void MainWizard::mainwizard_highlightStep2()
{
    ui->step1->setPixmap(pixStep1);
    ui->step2->setPixmap(pixStep2Hover);
    ui->step3->setPixmap(pixStep3);
}

void MainWizard::mainwizard_highlightStep3()
{
    ui->step1->setPixmap(pixStep1);
    ui->step2->setPixmap(pixStep2);
    ui->step3->setPixmap(pixStep3Hover);
}

void MainWizard::mainwizard_hoverIn(QLabel *object)
{
    const QString name = object->objectName();
    if (name == QLatin1String("step1"))
        mainwizard_highlightStep1();
    else if (name == QLatin1String("step2"))
        mainwizard_highlightStep2();
    else if (name == QLatin1String("step3"))
        mainwizard_highlightStep3();
}

void MainWizard::mainwizard_hoverOut(QLabel *object)
{
    const QString name = object->objectName();
    if (name == QLatin1String("step1"))
        ui->step1->setPixmap(pixStep1);
    else if (name == QLatin1String("step2"))
        ui->step2->setPixmap(pixStep2);
    else if (name == QLatin1String("step3"))
        ui->step3->setPixmap(pixStep3);
}

void MainWizard::mainwizard_release(QLabel *object, bool within)
{
    if (!within)
        return;
    const QString name = object->objectName();
    if (name == QLatin1String("step1"))
        mainwizard_step1Pressed();
    else if (name == QLatin1String("step2"))
        mainwizard_step2Pressed();
    else if (name == QLatin1String("step3"))
        mainwizard_step3Pressed();
}

void MainWizard::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !event->isAutoRepeat())
        pressedKey = key;
    QWidget::keyPressEvent(event);
}

void MainWizard::keyReleaseEvent(QKeyEvent *event)
{
    // Done, once enabled, comes after step 3 in the order of Tab.
    const bool doneReachable = ui->pushButton_done->isEnabled();
    // X reports the release of Shift+Tab as Tab with Shift held.
    const int key =
        event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier) ? int(Qt::Key_Backtab) : event->key();
    switch (key) {
    case Qt::Key_Tab:
        if (focusStep == 1)
            mainwizard_focusStep(2);
        else if (focusStep == 2)
            mainwizard_focusStep(3);
        else if (focusStep == 3 && doneReachable)
            mainwizard_focusDone();
        else
            mainwizard_focusStep(1);
        break;
    case Qt::Key_Backtab:
        if (focusStep == 2)
            mainwizard_focusStep(1);
        else if (focusStep == 3)
            mainwizard_focusStep(2);
        else if (focusStep == 1 && doneReachable)
            mainwizard_focusDone();
        else
            mainwizard_focusStep(3);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The release of a press that closed an editor or a message box comes
        // here too: without a press of its own it must not open a step again.
        if (event->isAutoRepeat() || pressedKey != event->key())
            break;
        pressedKey = 0;
        if (focusWidget() == ui->pushButton_done)
            ui->pushButton_done->click();
        else if (focusStep == 1)
            mainwizard_step1Pressed();
        else if (focusStep == 2)
            mainwizard_step2Pressed();
        else if (focusStep == 3)
            mainwizard_step3Pressed();
        break;
    default:
        break;
    }
}

bool MainWizard::focusNextPrevChild(bool)
{
    // Tab moves among the steps and Done by keyReleaseEvent alone: Qt's own
    // move would give Done the focus whichever step is highlighted.
    return true;
}

void MainWizard::mainwizard_focusStep(qint8 step)
{
    if (focusWidget() == ui->pushButton_done)
        ui->pushButton_done->clearFocus();
    focusStep = step;
    if (step == 1)
        mainwizard_highlightStep1();
    else if (step == 2)
        mainwizard_highlightStep2();
    else if (step == 3)
        mainwizard_highlightStep3();
}

void MainWizard::mainwizard_focusDone()
{
    focusStep = 0;
    ui->step1->setPixmap(pixStep1);
    ui->step2->setPixmap(pixStep2);
    ui->step3->setPixmap(pixStep3);
    // Shown as the keyboard's place, also when the move came from a step
    // done rather than from Tab.
    setAttribute(Qt::WA_KeyboardFocusChange);
    ui->pushButton_done->setFocus(Qt::TabFocusReason);
}

void MainWizard::mainwizard_step1Pressed()
{
    log(tr("Step 1 Pressed"));
    emit mainwizard_step1();
}

void MainWizard::mainwizard_step2Pressed()
{
    log(tr("Step 2 Pressed"));
    if (stepsDone >= 1)
        emit mainwizard_step2();
    else
        QMessageBox::warning(this, tr("1-2-3"), tr("Please complete step 1 first."), QMessageBox::Ok);
}

void MainWizard::mainwizard_step3Pressed()
{
    log(tr("Step 3 Pressed"));
    if (stepsDone >= 2)
        emit mainwizard_step3();
    else
        QMessageBox::warning(this, tr("1-2-3"), tr("Please complete steps 1 and 2 first."), QMessageBox::Ok);
}

void MainWizard::mainwizard_doneStep1()
{
    log(tr("mainwizard_doneStep1"));
    if (stepsDone < 1) {
        stepsDone = 1;
        mainwizard_markStepDone(&stepOverlay1);
    }
    mainwizard_focusStep(2);
}

void MainWizard::mainwizard_doneStep2()
{
    log(tr("mainwizard_doneStep2"));
    if (stepsDone < 2) {
        stepsDone = 2;
        mainwizard_markStepDone(&stepOverlay2);
    }
    mainwizard_focusStep(3);
}

void MainWizard::mainwizard_doneStep3()
{
    log(tr("mainwizard_doneStep3"));
    ui->pushButton_done->setEnabled(true);
    if (stepsDone < 3) {
        stepsDone = 3;
        mainwizard_markStepDone(&stepOverlay3);
    }
    mainwizard_focusDone();
}

void MainWizard::mainwizard_markStepDone(QWidget *overlay)
{
    log(tr("mainwizard_done"));
    // The colour of this moment: a later look leaves the mark as it is.
    const QColor colour = QApplication::palette().color(QPalette::Current, QPalette::Window);
    overlay->setStyleSheet(
        QStringLiteral("QWidget { background-color:rgba(%1,%2,%3,200); background-image:url(':/step_check'); }")
            .arg(colour.red())
            .arg(colour.green())
            .arg(colour.blue()));
}

void MainWizard::on_pushButton_done_clicked()
{
    log(tr("Done button clicked"));
    doneClicked = true;
    close();
}

void MainWizard::closeEvent(QCloseEvent *event)
{
    if (doneClicked) {
        emit mainwizard_controllerTrigger();
        event->accept();
        return;
    }
    // Over the wizard, which is still shown while it asks.
    QMessageBox box(this);
    box.setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    box.setText(tr("<b>Exit the Application?</b>"));
    box.setInformativeText(tr("Select Cancel, complete the wizard, then click Done to finish."));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setWindowIcon(QIcon(QStringLiteral(":/quorvane")));
    // The product image at a message box's icon size: at its own 361 pixels
    // it would crowd out the text.
    const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    box.setIconPixmap(
        QPixmap(QStringLiteral(":/quorvane")).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    if (box.exec() == QMessageBox::Cancel)
        event->ignore();
    else
        event->accept();
}
