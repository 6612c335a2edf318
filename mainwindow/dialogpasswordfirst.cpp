/*
 * Sets the first password. The verify field must match the new one, and the new one must not be
 * empty. Config::configPasswdChange then runs with an empty old password. A true return keeps the
 * dialog open with an error; otherwise it closes at once, without waiting for a reset answer.
 */
#include "dialogpasswordfirst.h"
#include "ui_dialogpasswordfirst.h"

#include "config.h"
#include "debug.h"
#include "errorlines.h"

#include <QPushButton>

DialogPasswordFirst::DialogPasswordFirst(QObject *appProps, Debug *debug, Config *config)
    : QDialog(nullptr)
    , ui(new Ui::DialogPasswordFirst)
    , appProps(appProps)
    , debug(debug)
    , config(config)
{
    Debug::wire(this, debug);
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // As the default button, Ok is pressed by Return in either field.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setDefault(true);
}

DialogPasswordFirst::~DialogPasswordFirst() = default;

void DialogPasswordFirst::dialogPasswordFirst_showError(const QString &text)
{
    ErrorLines::showOnly(ui->errorMsg_layout, text);
}

void DialogPasswordFirst::on_buttonBox_accepted()
{
    const QString pwNew = ui->lineEdit_new->text();
    if (ui->lineEdit_verify->text() != pwNew) {
        dialogPasswordFirst_showError(QStringLiteral("'Verify password' does not match."));
        return;
    }
    // The key made from the empty password is public.
    if (pwNew.isEmpty()) {
        dialogPasswordFirst_showError(QStringLiteral("Password must not be empty."));
        return;
    }
    if (config->configPasswdChange(pwNew, QString())) {
        dialogPasswordFirst_showError(QStringLiteral("The password could not be changed."));
        return;
    }
    close();
}

void DialogPasswordFirst::on_buttonBox_rejected()
{
    close();
}
