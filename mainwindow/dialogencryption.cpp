#include "dialogencryption.h"

#include "appprops.h"
#include "debug.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

DialogEncryption::DialogEncryption(QObject *appProps, Debug *debug, Config *)
    : QDialog(nullptr)
{
    Debug::wire(this, debug);
    setObjectName(QStringLiteral("DialogEncryption"));
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    (new QVBoxLayout(this))->addWidget(buttons);
}
