#include "dialogabout.h"

#include "appprops.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

DialogAbout::DialogAbout(QObject *appProps)
    : QDialog(nullptr)
{
    setObjectName(QStringLiteral("DialogAbout"));
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    (new QVBoxLayout(this))->addWidget(buttons);
}
