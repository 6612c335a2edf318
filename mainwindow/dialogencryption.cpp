/*
 * Sets whether the account settings and the archive are encrypted, through the admin entries
 * encryptAdmin and encryptDb; the archive box is hidden but is still read and stored. Ticking a
 * box while no password is held opens the first-password dialog, and a separate button opens the
 * change dialog. OK stores a choice as true only when a password is held, warns when a wanted
 * encryption was dropped, and saves, restoring the map if saving fails.
 */
#include "dialogencryption.h"
#include "ui_dialogencryption.h"

#include "appprops.h"
#include "config.h"
#include "configedit.h"
#include "debug.h"
#include "dialogpasswordchange.h"
#include "dialogpasswordfirst.h"

#include <QMessageBox>
#include <QPushButton>

DialogEncryption::DialogEncryption(QObject *appProps, Debug *debug, Config *config)
    : QDialog(nullptr)
    , ui(new Ui::DialogEncryption)
    , appProps(appProps)
    , debug(debug)
    , config(config)
{
    Debug::wire(this, debug);
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setDefault(true);

    ui->checkBox_db->hide();
    // Ticked like a click: with no password held, "Initial Password" opens
    // before this window shows.
    ui->checkBox_acct->setChecked(config->configEncryptAdmin());
    // checkBox_db is hidden yet set here, so OK writes the stored archive setting back unchanged
    // unless no password is held.
    ui->checkBox_db->setChecked(config->configEncryptDb());
}

DialogEncryption::~DialogEncryption() = default;

void DialogEncryption::dialogEncryption_openFirstPassword()
{
    DialogPasswordFirst dialog(appProps, debug, config);
    dialog.exec();
}

void DialogEncryption::on_checkBox_acct_toggled(bool checked)
{
    // The password is read again on each toggle, so a first password set through one box already
    // counts when the other is ticked.
    if (checked && AppProps::text(appProps, SettingsKey::passwd).isEmpty())
        dialogEncryption_openFirstPassword();
}

void DialogEncryption::on_checkBox_db_toggled(bool checked)
{
    if (checked && AppProps::text(appProps, SettingsKey::passwd).isEmpty())
        dialogEncryption_openFirstPassword();
}

void DialogEncryption::on_pushButton_changePw_clicked()
{
    DialogPasswordChange dialog(appProps, debug, config);
    dialog.exec();
}

// The form has hidden the dialog already.
void DialogEncryption::on_buttonBox_accepted()
{
    const bool acct = ui->checkBox_acct->checkState() == Qt::Checked;
    const bool db = ui->checkBox_db->checkState() == Qt::Checked;
    const QString pw = AppProps::text(appProps, SettingsKey::passwd);
    const QMap<QString, QString> before = config->admin;
    const bool wasOn = config->configEncryptAdmin() || config->configEncryptDb();

    config->admin.insert(QLatin1String(AdminKey::encryptAdmin),
                         acct && !pw.isEmpty() ? QStringLiteral("true") : QStringLiteral("false"));
    config->admin.insert(QLatin1String(AdminKey::encryptDb),
                         db && !pw.isEmpty() ? QStringLiteral("true") : QStringLiteral("false"));
    // With no password, both entries were set to false above. For example, with both boxes ticked
    // and an empty password, the user gets the warning, and a save follows only if encryption was
    // on before.
    if (pw.isEmpty()) {
        if (acct || db)
            QMessageBox::warning(this, tr("Encryption Error"),
                                 tr("No password set therefore encryption has been disabled."), QMessageBox::Ok,
                                 QMessageBox::NoButton);
        // Only a file still encrypted under the empty password has anything
        // to switch off.
        if (!wasOn)
            return;
    }
    // What could not be stored is not in effect either.
    if (!ConfigEdit::saveAdmin(config, appProps, this))
        config->admin = before;
}
