#include "dialogabout.h"
#include "ui_dialogabout.h"

#include "appprops.h"
#include "linkkeys.h"

#include <QDesktopServices>
#include <QUrl>

DialogAbout::DialogAbout(QObject *appProps)
    : QDialog(nullptr)
    , ui(new Ui::DialogAbout)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    setWindowFlags(Qt::WindowTitleHint);
    ui->version->setText(tr("Version %1").arg(AppProps::text(appProps, SettingsKey::version)));
    // The links take the keyboard too, after Ok, where it starts.
    LinkKeys::install(ui->info);
    ui->pushButton->setFocus();
}

DialogAbout::~DialogAbout() = default;

void DialogAbout::on_pushButton_clicked()
{
    close();
}

// A browser that does not start leaves the box as it is.
void DialogAbout::on_info_linkActivated(QString link)
{
    QDesktopServices::openUrl(QUrl(link));
}
