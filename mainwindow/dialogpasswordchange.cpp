/*
 * Checks a password change typed as old, new and verify, then hands it to
 * Config::configPasswdChange together with the password held in this run. The checks run in a
 * fixed order: old against the held password, verify against new, then new not empty. Each failure
 * shows just its own message and leaves the dialog open. A change that starts disables the buttons
 * and waits for Config::passwdResetCompleteSig, which closes the dialog. A true return from
 * configPasswdChange means the change failed, so the wait is dropped and the buttons come back.
 */
#include "dialogpasswordchange.h"
#include "ui_dialogpasswordchange.h"

#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "errorlines.h"

#include <QPushButton>

DialogPasswordChange::DialogPasswordChange(QObject *appProps, Debug *debug, Config *config)
    : QDialog(nullptr)
    , appProps(appProps)
    , debug(debug)
    , config(config)
    , ui(new Ui::DialogPasswordChange)
{
    Debug::wire(this, debug);
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setDefault(true);
}

DialogPasswordChange::~DialogPasswordChange() = default;

void DialogPasswordChange::dialogPasswordChange_clearErrors()
{
    ErrorLines::clear(ui->errorMsg_layout);
}

void DialogPasswordChange::dialogPasswordChange_showError(const QString &text)
{
    // Cleared first so only the latest message stays; the patience note at the start is replaced
    // the same way by a failure message.
    dialogPasswordChange_clearErrors();
    ErrorLines::add(ui->errorMsg_layout, text);
}

void DialogPasswordChange::on_buttonBox_accepted()
{
    // Compared with the password entered in this run: with none, the old
    // field must stay empty.
    const QString current = AppProps::text(appProps, SettingsKey::passwd);
    const QString pwNew = ui->lineEdit_new->text();
    if (ui->lineEdit_old->text() != current) {
        dialogPasswordChange_showError(QStringLiteral("'Old Password' incorrect."));
        return;
    }
    if (ui->lineEdit_verify->text() != pwNew) {
        dialogPasswordChange_showError(QStringLiteral("'Verify password' does not match."));
        return;
    }
    // The key made from the empty password is public.
    if (pwNew.isEmpty()) {
        dialogPasswordChange_showError(QStringLiteral("Password must not be empty."));
        return;
    }

    dialogPasswordChange_showError(QStringLiteral("Please be patient as we update all databases."));
    // Connected before the call, so an answer emitted while configPasswdChange is still running
    // also reaches passwdResetComplete.
    resetConnection =
        connect(config, &Config::passwdResetCompleteSig, this, &DialogPasswordChange::passwdResetComplete);
    // Disabled so a second Ok cannot start another change while the first is pending.
    ui->buttonBox->setEnabled(false);
    if (config->configPasswdChange(pwNew, current)) {
        // Nothing was changed and no answer will come.
        disconnect(resetConnection);
        dialogPasswordChange_showError(QStringLiteral("The password could not be changed."));
        ui->buttonBox->setEnabled(true);
    }
}

void DialogPasswordChange::passwdResetComplete()
{
    close();
}

void DialogPasswordChange::on_buttonBox_rejected()
{
    close();
}
