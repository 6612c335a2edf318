#include "dialoghelp.h"

#include "appprops.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

DialogHelp::DialogHelp(QObject *appProps)
    : QDialog(nullptr)
{
    setObjectName(QStringLiteral("DialogHelp"));
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    (new QVBoxLayout(this))->addWidget(buttons);
}
