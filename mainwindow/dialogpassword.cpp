#include "dialogpassword.h"
#include "ui_dialogpassword.h"

#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "errorlines.h"
#include "threadhandler.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

#include <cstdlib>

DialogPassword::DialogPassword(QObject *appProps, Debug *debug, Config *config)
    : QDialog(nullptr)
    , appProps(appProps)
    , debug(debug)
    , config(config)
    , ui(new Ui::DialogPassword)
{
    Debug::wire(this, debug);
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setDefault(true);
}

DialogPassword::~DialogPassword() = default;

void DialogPassword::getPassword()
{
    accepted = false;
    exec();
}

bool DialogPassword::acceptTyped()
{
    const QString typed = ui->lineEdit->text();
    // A typed empty password is the empty password, not "the current one".
    if (config && !config->configCheckPasswd(typed, Config::AsTyped)) {
        dialogPassword_showError(QStringLiteral("Incorrect Password. Please try again."));
        ui->lineEdit->selectAll();
        return false;
    }
    AppProps::set(appProps, SettingsKey::passwd, typed);
    accepted = true;
    ui->lineEdit->clear();
    ErrorLines::clear(ui->errorMsg_layout);
    return true;
}

void DialogPassword::dialogPassword_showError(const QString &text)
{
    ErrorLines::showOnly(ui->errorMsg_layout, text);
}

void DialogPassword::on_buttonBox_accepted()
{
    if (acceptTyped())
        close();
}

void DialogPassword::on_buttonBox_rejected()
{
    // At once, but never tearing down what a running archive uses.
    ThreadHandler::exitNowIfRunsRemain(0);
    std::exit(0);
}

// The title bar's close: closes only with a password that passes.
void DialogPassword::closeEvent(QCloseEvent *event)
{
    if (accepted || acceptTyped())
        event->accept();
    else
        event->ignore();
}

void DialogPassword::keyPressEvent(QKeyEvent *event)
{
    // The load waits for a password that passes: Escape does not dismiss
    // the prompt (Cancel ends the program).
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
