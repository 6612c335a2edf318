/*
 * Builds the help-fallback window from its form, titled with the application name, showing the
 * help icon and closing on its one button.
 */
#include "dialoghelp.h"
#include "ui_dialoghelp.h"

#include "appprops.h"

#include <QPixmap>

DialogHelp::DialogHelp(QObject *appProps)
    : QDialog(nullptr)
    , ui(new Ui::DialogHelp)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    setWindowFlags(Qt::WindowTitleHint);
    ui->help_icon->setPixmap(QPixmap(QStringLiteral(":/help")));
}

DialogHelp::~DialogHelp() = default;

void DialogHelp::on_pushButton_clicked()
{
    close();
}
