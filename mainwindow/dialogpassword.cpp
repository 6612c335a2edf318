#include "dialogpassword.h"

#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "threadhandler.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

DialogPassword::DialogPassword(QObject *appProps, Debug *debug, Config *config)
    : QDialog(nullptr)
    , appProps(appProps)
    , debug(debug)
    , config(config)
{
    Debug::wire(this, debug);
    setObjectName(QStringLiteral("DialogPassword"));
    setWindowTitle(tr("Password Required"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Please enter your password."), this));
    errorLabel = new QLabel(this);
    errorLabel->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    errorLabel->setWordWrap(true);
    errorLabel->hide();
    layout->addWidget(errorLabel);
    passwordEdit = new QLineEdit(this);
    passwordEdit->setObjectName(QStringLiteral("lineEdit_password"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    layout->addWidget(passwordEdit);
    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton(tr("Ok"), this);
    ok->setObjectName(QStringLiteral("buttonOk"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("buttonCancel"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QMetaObject::connectSlotsByName(this);
}

void DialogPassword::getPassword()
{
    passwordEdit->clear();
    errorLabel->hide();
    exec();
}

bool DialogPassword::acceptTyped()
{
    const QString typed = passwordEdit->text();
    // A typed empty password is the empty password, not "the current one".
    if (config && !config->configCheckPasswd(typed, Config::AsTyped)) {
        errorLabel->setText(tr("Incorrect Password. Please try again."));
        errorLabel->show();
        passwordEdit->selectAll();
        return false;
    }
    AppProps::set(appProps, SettingsKey::passwd, typed);
    return true;
}

void DialogPassword::on_buttonOk_clicked()
{
    if (acceptTyped())
        accept();
}

void DialogPassword::on_buttonCancel_clicked()
{
    // At once, but never tearing down what a running archive uses.
    ThreadHandler::exitNowIfRunsRemain(0);
    std::exit(0);
}

void DialogPassword::closeEvent(QCloseEvent *event)
{
    if (acceptTyped())
        event->accept();
    else
        event->ignore();
}
