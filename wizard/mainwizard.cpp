#include "mainwizard.h"

#include "appprops.h"
#include "config.h"
#include "debug.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

MainWizard::MainWizard(Debug *debug, QObject *appProps)
    : QWidget(nullptr)
    , debug(debug)
    , appProps(appProps)
{
    Debug::wire(this, debug);
    setObjectName(QStringLiteral("MainWizard"));
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));

    auto *layout = new QVBoxLayout(this);
    const char *steps[3] = {"Step 1: Accounts", "Step 2: Schedules", "Step 3: Look"};
    void (MainWizard::*signalsOfSteps[3])() = {&MainWizard::mainwizard_step1, &MainWizard::mainwizard_step2,
                                               &MainWizard::mainwizard_step3};
    for (int i = 0; i < 3; ++i) {
        auto *button = new QPushButton(tr(steps[i]), this);
        button->setObjectName(QStringLiteral("pushButton_step%1").arg(i + 1));
        connect(button, &QPushButton::clicked, this, signalsOfSteps[i]);
        layout->addWidget(button);
    }
    auto *doneButton = new QPushButton(tr("Done"), this);
    doneButton->setObjectName(QStringLiteral("pushButton_done"));
    layout->addWidget(doneButton);
    QMetaObject::connectSlotsByName(this);

    Config config(appProps, debug);
    config.configLoad(AppProps::text(appProps, SettingsKey::config));
    config.configReadLook();
    config.configLookDefaults();
    config.configApplyLook(QStringLiteral("#MainWizard"));
}

void MainWizard::on_pushButton_done_clicked()
{
    done = true;
    close();
}

void MainWizard::closeEvent(QCloseEvent *event)
{
    if (done) {
        emit mainwizard_controllerTrigger();
        event->accept();
        return;
    }
    const int answer =
        QMessageBox::question(this, AppProps::text(appProps, SettingsKey::appName), tr("<b>Exit the Application?</b>"),
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Ok)
        event->accept();
    else
        event->ignore();
}
