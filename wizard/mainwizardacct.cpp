#include "mainwizardacct.h"

#include "appprops.h"
#include "debug.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

MainWizardAcct::MainWizardAcct(QObject *appProps, Debug *debug, Config *, Config *, QList<Alarm *> *, ThreadHandler *)
    : QDialog(nullptr)
{
    Debug::wire(this, debug);
    setObjectName(QStringLiteral("MainWizardAcct"));
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    (new QVBoxLayout(this))->addWidget(buttons);
}
