#include "mainwizardlook.h"

#include "appprops.h"
#include "debug.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

MainWizardLook::MainWizardLook(QObject *appProps, Debug *debug, Config *)
    : QDialog(nullptr)
{
    Debug::wire(this, debug);
    setObjectName(QStringLiteral("MainWizardLook"));
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    (new QVBoxLayout(this))->addWidget(buttons);
}
