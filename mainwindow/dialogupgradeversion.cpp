#include "dialogupgradeversion.h"
#include "ui_dialogupgradeversion.h"

#include "debug.h"
#include "linkkeys.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>

DialogUpgradeVersion::DialogUpgradeVersion(QObject *appProps, Debug *debug, Config *config)
    : QDialog(nullptr)
    , ui(new Ui::DialogUpgradeVersion)
    , appProps(appProps)
    , debug(debug)
    , config(config)
{
    Debug::wire(this, debug);
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The link takes the keyboard too (Return opens it), after Ok, where it
    // starts.
    LinkKeys::install(ui->label);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setFocus();
}

DialogUpgradeVersion::~DialogUpgradeVersion() = default;

// The download page takes over; a browser that does not start is not
// reported.
void DialogUpgradeVersion::on_label_linkActivated(QString link)
{
    QDesktopServices::openUrl(QUrl(link));
    close();
}

void DialogUpgradeVersion::on_buttonBox_accepted()
{
    close();
}
