#include "dialogupgradeversion.h"

#include "appprops.h"
#include "debug.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

DialogUpgradeVersion::DialogUpgradeVersion(QObject *appProps, Debug *debug, Config *)
    : QDialog(nullptr)
{
    Debug::wire(this, debug);
    setObjectName(QStringLiteral("DialogUpgradeVersion"));
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    (new QVBoxLayout(this))->addWidget(buttons);
}
