#include "mainwizardacct.h"
#include "ui_mainwizardacct.h"

#include "acctdetails.h"
#include "alarm.h"
#include "appprops.h"
#include "archivepaths.h"
#include "config.h"
#include "configedit.h"
#include "connectiontest.h"
#include "debug.h"
#include "displaytext.h"
#include "errorlines.h"
#include "handlerdef.h"
#include "headermodel.h"
#include "threadhandler.h"

#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStandardItem>
#include <QStyledItemDelegate>
#include <QTableWidgetItem>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const QString acctKey = QStringLiteral("acct");
const QString handlerKey = QStringLiteral("handler");

MainWizardAcct::ConnectionTester &connectionTester()
{
    static MainWizardAcct::ConnectionTester tester;
    return tester;
}

QString attribute(const HandlerDef *def, const char *name)
{
    return def->attributes->value(QLatin1String(name));
}

QString field(const QMap<QString, QString> *map, const char *name)
{
    return map->value(QLatin1String(name));
}

// A row of the accounts table. Accounts of a type define.xml has come
// first; those of a type it no longer has follow under a header row of
// their own, so that they can still be removed. The groups keep that order
// whichever way the table is sorted; names sort within each group.
class AccountItem : public QTableWidgetItem
{
public:
    enum Group { Known, UnknownHeader, Unknown };

    AccountItem(Group group, const QString &text)
        : QTableWidgetItem(text, itemType)
        , group(group)
    {
        if (group == UnknownHeader)
            setFlags(Qt::NoItemFlags);
    }

    static Group groupOf(const QTableWidgetItem *item)
    {
        return item && item->type() == itemType ? static_cast<const AccountItem *>(item)->group : Known;
    }

    bool operator<(const QTableWidgetItem &other) const override
    {
        const Group otherGroup = groupOf(&other);
        if (otherGroup == group)
            return QTableWidgetItem::operator<(other);
        const bool descending =
            tableWidget() && tableWidget()->horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder;
        return descending ? group > otherGroup : group < otherGroup;
    }

private:
    static const int itemType = QTableWidgetItem::UserType;
    const Group group;
};

// The labels of the fields form, all as wide as the widest, so that the
// fields beside them start on one left edge at any look; fitted again once
// a label takes a new font (a look applied after the form was built).
class LabelColumn : public QObject
{
public:
    LabelColumn(const QList<QLabel *> &labels, QObject *parent)
        : QObject(parent)
        , labels(labels)
    {
        pending.setSingleShot(true);
        pending.setInterval(0);
        connect(&pending, &QTimer::timeout, this, &LabelColumn::fit);
        for (QLabel *label : labels)
            label->installEventFilter(this);
        fit();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The labels take a new look one after the other.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            pending.start();
        return false;
    }

private:
    void fit()
    {
        int widest = 0;
        for (QLabel *label : qAsConst(labels))
            widest = qMax(widest, label->sizeHint().width());
        for (QLabel *label : qAsConst(labels))
            label->setMinimumWidth(widest);
    }

    QList<QLabel *> labels;
    QTimer pending;
};

// A label's text as the user reads it: without its mnemonic mark, "&&" a
// plain "&".
QString withoutMnemonic(const QString &text)
{
    QString plain;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        plain += text.at(i);
    }
    return plain;
}

// The letter a text's mnemonic names, in lower case; null without one.
QChar mnemonicOf(const QString &text)
{
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) != QLatin1Char('&'))
            return text.at(i + 1).toLower();
        ++i;
    }
    return QChar();
}

// name with a mnemonic on a letter none of taken has: the first letter of
// a word if one is free, else any letter or digit; none when all are taken.
// The fields come from define.xml, so the letters are chosen here.
QString withMnemonic(const QString &name, QString *taken)
{
    int chosen = -1;
    for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
        for (int i = 0; i < name.size() && chosen < 0; ++i) {
            const QChar c = name.at(i);
            const bool wordStart = i == 0 || !name.at(i - 1).isLetterOrNumber();
            if (c.isLetterOrNumber() && (pass == 1 || wordStart) && !taken->contains(c.toLower()))
                chosen = i;
        }
    }
    QString text;
    for (int i = 0; i < name.size(); ++i) {
        if (i == chosen)
            text += QLatin1Char('&');
        text += name.at(i);
        if (name.at(i) == QLatin1Char('&'))
            text += QLatin1Char('&');
    }
    if (chosen >= 0)
        *taken += name.at(chosen).toLower();
    return text;
}

// A port as a server takes it: 1 to 65535, digits only.
bool isPort(const QString &value)
{
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}")));
    return digits.match(value).hasMatch() && value.toInt() >= 1 && value.toInt() <= 65535;
}

// Removal deletes "<archive>/<name>.sqlite": the name must stay a plain
// file name inside the archive folder.
bool isFileSafeName(const QString &name)
{
    return ArchivePaths::isAccountName(name) && !name.contains(QLatin1String(".."));
}

// Every character of the value must be admitted (\A and \z: "$" alone would
// also pass a value ending in a line break).
const QRegularExpression &generalPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9\\-_@#.]*")));
    return pattern;
}

const QRegularExpression &passwordPattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9`~\\-_=+!@#\\$%\\^&\\*\\(\\),<\\.>/\\?:;'\"]*")));
    return pattern;
}
}

MainWizardAcct::MainWizardAcct(QObject *appProps, Debug *debug, Config *configMain, Config *configDefs,
                               QList<Alarm *> *alarmList, ThreadHandler *threadHandler)
    : QDialog(nullptr)
    , ui(new Ui::MainWizardAcct)
    , appProps(appProps)
    , debug(debug)
    , configDefs(configDefs)
    , configMain(configMain)
    , alarmList(alarmList)
{
    Debug::wire(this, debug);
    if (threadHandler)
        connect(this, &MainWizardAcct::acctRemove, threadHandler, &ThreadHandler::threadhandler_remove);

    mainWizardAcct_loadDefine();
    configDefs->configReadDefs(&handlerList);

    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    // A sorting header starts descending; a list of names reads from A.
    ui->tableWidget->sortByColumn(0, Qt::AscendingOrder);
    // Return in the list would reach Add, the default button, with the
    // values of the account the list shows.
    ui->tableWidget->installEventFilter(this);

    mainWizardAcct_fillTypes();

    // Lists the file did not give are neither shown nor saved; the caller's
    // schedules stay as they were.
    listsUnread = mainWizardAcct_loadConfig();
    if (!listsUnread) {
        configMain->configReadAccts(&acctList);
        for (AcctDetails *acct : qAsConst(acctList))
            mainWizardAcct_addRow(acct->value(handlerKey), acct->value(acctKey), 0);
        configMain->configReadAlarms(alarmList);
    }

    configMain->configReadLook();
    configMain->configLookDefaults();
    configMain->configApplyLook(QStringLiteral("#MainWizardAcct"));
}

MainWizardAcct::~MainWizardAcct()
{
    // The widgets outlive this part of the object: nothing they emit while
    // they go may reach the slots.
    ui->comboBox_acct->disconnect(this);
    ui->tableWidget->disconnect(this);
    qDeleteAll(acctList);
    qDeleteAll(handlerList);
}

bool MainWizardAcct::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->tableWidget && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void MainWizardAcct::setConnectionTester(ConnectionTester tester)
{
    connectionTester() = std::move(tester);
}

void MainWizardAcct::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

void MainWizardAcct::mainWizardAcct_loadDefine()
{
    configDefs->configLoad(AppProps::text(appProps, SettingsKey::define));
}

bool MainWizardAcct::mainWizardAcct_loadConfig()
{
    return !ConfigEdit::open(configMain, appProps, this);
}

void MainWizardAcct::mainWizardAcct_fillTypes()
{
    auto *model = new HeaderModel(ui->comboBox_acct);
    ui->comboBox_acct->setModel(model);
    // Items drawn as list items: a menu-style item reserves room that its
    // size hint leaves out, which cut long type names short.
    ui->comboBox_acct->setItemDelegate(new QStyledItemDelegate(ui->comboBox_acct));
    QString previousType;
    for (int i = 0; i < handlerList.size(); ++i) {
        const HandlerDef *def = handlerList.at(i);
        const QString type = attribute(def, "type");
        if (type != previousType) {
            previousType = type;
            auto *header = new QStandardItem(tr(" %1").arg(type));
            header->setData(QLatin1String(HeaderModel::headerMark), Qt::UserRole);
            model->appendRow(header);
        }
        QIcon icon;
        auto *row = mainWizardAcct_typeIcon(i, &icon) ? new QStandardItem(attribute(def, "name"))
                                                      : new QStandardItem(icon, attribute(def, "name"));
        model->appendRow(row);
    }
    startType();
}

void MainWizardAcct::startType()
{
    mainWizardAcct_selectType(QStringLiteral("Gmail"));
    // A header row never stays current: the form and Add follow the current
    // row, and a header names no type.
    const QAbstractItemModel *model = ui->comboBox_acct->model();
    const QModelIndex current = model->index(ui->comboBox_acct->currentIndex(), 0);
    if (current.data(Qt::UserRole).toString() != QLatin1String(HeaderModel::headerMark))
        return;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data(Qt::UserRole).toString() != QLatin1String(HeaderModel::headerMark)) {
            ui->comboBox_acct->setCurrentIndex(row);
            return;
        }
    }
}

void MainWizardAcct::clearSelectedAccount()
{
    ui->tableWidget->setCurrentIndex(QModelIndex());
    ui->tableWidget->clearSelection();
    ui->pushButton_remove->setEnabled(false);
    clearErrors();
    // The start's type with an empty form, also when that type is shown.
    const int shown = ui->comboBox_acct->currentIndex();
    startType();
    if (ui->comboBox_acct->currentIndex() == shown)
        on_comboBox_acct_currentIndexChanged(ui->comboBox_acct->currentText());
}

bool MainWizardAcct::mainWizardAcct_typeIcon(qint64 index, QIcon *icon)
{
    const HandlerDef *def = handlerList.value(int(index));
    const QString resource = def ? HandlerDef::iconResource(attribute(def, "def"), attribute(def, "type")) : QString();
    if (resource.isEmpty()) {
        log(QtDebugMsg, tr("No name for handler index: %1").arg(index));
        return true;
    }
    icon->addFile(resource);
    return false;
}

void MainWizardAcct::mainWizardAcct_addRow(const QString &def, const QString &name, qint64 row)
{
    // Without any type every account would count as unknown: the
    // definitions are missing, not the types.
    if (handlerList.isEmpty())
        return;
    for (int i = 0; i < handlerList.size(); ++i) {
        if (attribute(handlerList.at(i), "def") != def)
            continue;
        auto *item = new AccountItem(AccountItem::Known, name);
        QIcon icon;
        if (!mainWizardAcct_typeIcon(i, &icon))
            item->setIcon(icon);
        ui->tableWidget->insertRow(int(row));
        ui->tableWidget->setItem(int(row), 0, item);
        return;
    }
    if (!unknownHeaderRow()) {
        ui->tableWidget->insertRow(int(row));
        ui->tableWidget->setItem(int(row), 0, new AccountItem(AccountItem::UnknownHeader, tr("Unknown account type")));
    }
    ui->tableWidget->insertRow(int(row));
    ui->tableWidget->setItem(int(row), 0, new AccountItem(AccountItem::Unknown, name));
}

QTableWidgetItem *MainWizardAcct::unknownHeaderRow() const
{
    for (int r = 0; r < ui->tableWidget->rowCount(); ++r) {
        QTableWidgetItem *item = ui->tableWidget->item(r, 0);
        if (AccountItem::groupOf(item) == AccountItem::UnknownHeader)
            return item;
    }
    return nullptr;
}

void MainWizardAcct::dropEmptyUnknownHeader()
{
    QTableWidgetItem *header = unknownHeaderRow();
    if (!header)
        return;
    for (int r = 0; r < ui->tableWidget->rowCount(); ++r) {
        if (AccountItem::groupOf(ui->tableWidget->item(r, 0)) == AccountItem::Unknown)
            return;
    }
    ui->tableWidget->removeRow(header->row());
}

void MainWizardAcct::mainWizardAcct_removeAcctDetails(const QString &name)
{
    for (int i = 0; i < acctList.size(); ++i) {
        if (acctList.at(i)->value(acctKey) == name) {
            delete acctList.takeAt(i);
            return;
        }
    }
}

void MainWizardAcct::on_pushButton_add_clicked()
{
    std::unique_ptr<AcctDetails> record = mainWizardAcct_getAcctDetails();
    if (!record)
        return;
    if (mainWizardAcct_validate(record.get()))
        return;

    // Fields the form does not show reach a new account through their
    // suggestion: that is how a provider fixes its server, host and port.
    for (const HandlerDef *def : qAsConst(handlerList)) {
        if (attribute(def, "def") != record->value(handlerKey))
            continue;
        for (int i = 0; i < def->fieldKeys->size(); ++i) {
            const QString key = def->fieldKeys->at(i);
            if ((key == QLatin1String("server") || key == QLatin1String("port") || key == QLatin1String("host")) &&
                !record->contains(key))
                record->insert(key, field(def->fieldMaps->at(i), "sug"));
        }
    }

    if (!mainWizardAcct_testConnection(record.get()))
        return;
    const QString handler = record->value(handlerKey);
    const QString name = record->value(acctKey);
    acctList.append(record.release());
    mainWizardAcct_addRow(handler, name, 0);

    // Removed and added again is how an account's settings change: its
    // archive goes on with it instead of being deleted at Ok.
    for (int i = removals.size() - 1; i >= 0; --i) {
        if (removals.at(i).compare(name, Qt::CaseInsensitive) == 0) {
            log(QtWarningMsg, tr("on_pushButton_add_clicked: %1 was added again; its archive is kept")
                                  .arg(DisplayText::printable(removals.at(i))));
            removals.removeAt(i);
        }
    }
}

bool MainWizardAcct::mainWizardAcct_testConnection(AcctDetails *acct)
{
    auto *label = new QLabel(tr("Testing Connection..."), ui->addWidget_spacer);
    ui->gridLayout_spacer->addWidget(label, 1, 0);
    const auto dropLabel = qScopeGuard([this, label] {
        ui->gridLayout_spacer->removeWidget(label);
        delete label;
    });

    bool ended = false;
    bool connected = false;
    QString cause;
    {
        // The test runs on a thread of its own: this window keeps painting
        // and answering, Cancel, Escape and closing it give the test up at
        // once, and nothing else may change the accounts meanwhile.
        const QList<QWidget *> held{ui->comboBox_acct, ui->groupBox,          ui->pushButton_add,
                                    ui->tableWidget,   ui->pushButton_remove, ui->pushButton_ok};
        // Where the user was goes back to them after the test, not to Cancel.
        const QPointer<QWidget> focused = focusWidget();
        QList<QWidget *> disabled;
        for (QWidget *widget : held) {
            if (widget->isEnabled()) {
                widget->setEnabled(false);
                disabled << widget;
            }
        }
        const auto release = qScopeGuard([&disabled, &focused] {
            for (QWidget *widget : qAsConst(disabled))
                widget->setEnabled(true);
            if (focused)
                focused->setFocus(Qt::OtherFocusReason);
        });
        // A field disabled loses the keyboard to nothing: it goes to the
        // one button that takes input.
        ui->pushButton_cancel->setFocus(Qt::OtherFocusReason);

        const ConnectionTester tester = connectionTester();
        const AcctDetails details(*acct);
        // Gone with this scope: a test still running is cancelled.
        ConnectionTest test(tester ? ConnectionTest::Job([tester, details](RunStop *, QString *) {
            AcctDetails tested(details);
            return tester(&tested);
        })
                                   : ConnectionTest::accountTest(details, debug));
        QEventLoop wait;
        connect(&test, &ConnectionTest::finished, &wait, [&](bool ok, const QString &why) {
            ended = true;
            connected = ok;
            cause = why;
            wait.quit();
        });
        testWait = &wait;
        wait.exec();
        testWait = nullptr;
    }
    if (!ended) {
        // Given up (Cancel, or the editor or program closing): nothing is
        // added, nothing shown.
        log(QtDebugMsg, QStringLiteral("mainWizardAcct_testConnection: the connection test was given up"));
        return false;
    }

    if (connected) {
        label->setText(tr("Connection Successful!"));
        QMessageBox::information(this, tr("Connect to Account"), tr("Connection successful"), QMessageBox::Ok);
    } else {
        label->setText(tr("Connection Failed!"));
        showConnectionFailed(cause);
    }
    return connected;
}

void MainWizardAcct::reject()
{
    if (testWait)
        testWait->quit();
    QDialog::reject();
}

void MainWizardAcct::showConnectionFailed(const QString &cause)
{
    const QString paragraph = QStringLiteral(
        "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
        "text-indent:0px;\">");
    const QString open =
        QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
                       "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
                       "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
                       "p, li { white-space: pre-wrap; }\n"
                       "</style></head><body>\n") +
        paragraph + QStringLiteral("<span>");
    const QString between = QStringLiteral("</span></p>\n") + paragraph + QStringLiteral("<br /><span>");
    const QString help = AppProps::text(appProps, SettingsKey::urlHelp);
    const QUrl url(help);
    const QString site = url.host().isEmpty() ? help : url.scheme() + QStringLiteral("://") + url.host();
    const QString close = QStringLiteral("</span><a href=\"%1\"><span style=\"text-decoration: underline; "
                                         "color:#0000ff;\">%2</span></a></p></body></html>")
                              .arg(help.toHtmlEscaped(), site.toHtmlEscaped());

    // Over the editor, with the cause in the first paragraph: the server's
    // own words are data, never markup.
    QMessageBox box(this);
    box.setText(QStringLiteral("<b>Connection failed!</b>"));
    box.setInformativeText(
        QStringLiteral("%1%2%3Please fix the connection issues. If everything looks ok, visit our help page:<br>%4")
            .arg(open, cause.toHtmlEscaped(), between, close));
    box.setTextFormat(Qt::RichText);
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowTitle(tr("Connect to Account - FAILED"));
    box.setWindowIcon(QIcon(QStringLiteral(":/quorvane")));
    box.setIcon(QMessageBox::Warning);
    box.exec();
}

void MainWizardAcct::on_pushButton_remove_clicked()
{
    const QList<QTableWidgetItem *> selected = ui->tableWidget->selectedItems();
    if (selected.isEmpty())
        return;
    const QString name = selected.first()->text();
    const int row = selected.first()->row();

    // Qt selects the next row: a second click would remove an account the
    // form does not show. The form keeps the removed account while the
    // question about its archive is open, and the row Qt selects shows
    // nothing meanwhile.
    const QSignalBlocker quiet(ui->tableWidget);
    const auto reset = qScopeGuard([this] { clearSelectedAccount(); });
    mainWizardAcct_removeAcctDetails(name);
    ui->tableWidget->removeRow(row);
    dropEmptyUnknownHeader();
    removeFromSchedules(name);

    // Only a plain file name in the archive folder, and never the index.
    if (!isFileSafeName(name) || name.toLower() == QLatin1String("index")) {
        log(QtWarningMsg, tr("on_pushButton_remove_clicked: the account name %1 names no archive file of its own; "
                             "nothing was deleted")
                              .arg(DisplayText::printable(name)));
        return;
    }
    const QString path = ArchivePaths::databaseFile(configMain->configDbLoc(), name);
    if (!QFile::exists(path))
        return;
    // No by default: the archive may hold mail the server no longer has.
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, tr("Removing account %1").arg(name), tr("Would you like to delete all previous data?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Deleted only once Ok has stored the removal.
    if (answer == QMessageBox::Yes && !removals.contains(name))
        removals.append(name);
}

void MainWizardAcct::removeFromSchedules(const QString &name)
{
    if (!alarmList)
        return;
    for (int i = 0; i < alarmList->size();) {
        Alarm *alarm = alarmList->at(i);
        QStringList names = alarm->alarmGetAccounts();
        names.removeOne(name);
        if (names.isEmpty()) {
            alarmList->removeAt(i);
            alarm->deleteLater();
            continue;
        }
        alarm->alarmSetAccounts(names);
        ++i;
    }
}

void MainWizardAcct::on_tableWidget_itemSelectionChanged()
{
    // A row chosen from the keyboard does what a click does: a user
    // without a mouse edits and removes accounts too.
    showSelectedAccount();
}

void MainWizardAcct::on_tableWidget_itemClicked(QTableWidgetItem *item)
{
    // Also on the row already selected: the form shows the account as
    // stored again.
    if (AccountItem::groupOf(item) != AccountItem::UnknownHeader)
        showSelectedAccount();
}

void MainWizardAcct::showSelectedAccount()
{
    const QList<QTableWidgetItem *> selected = ui->tableWidget->selectedItems();
    if (selected.isEmpty()) {
        ui->pushButton_remove->setEnabled(false);
        return;
    }
    mainWizardAcct_showAcct(selected.first()->text());
    ui->pushButton_remove->setEnabled(true);
}

void MainWizardAcct::on_pushButton_ok_clicked()
{
    log(QtDebugMsg, QStringLiteral("Number of accounts: %1").arg(acctList.size()));
    const QString appName = AppProps::text(appProps, SettingsKey::appName);
    if (listsUnread) {
        ConfigEdit::refused(appProps, this);
        return;
    }
    if (handlerList.isEmpty()) {
        // Without the types no account could be written as its type has it.
        QMessageBox box(QMessageBox::Warning, appName,
                        tr("No account types could be read from %1. Nothing was saved.")
                            .arg(AppProps::text(appProps, SettingsKey::define)),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    if (acctList.isEmpty()) {
        QMessageBox::warning(this, appName, tr("You must add an account for %1 to do anything.").arg(appName),
                             QMessageBox::Ok);
        return;
    }

    Config config(appProps, debug);
    if (!ConfigEdit::load(&config, appProps, this))
        return;
    config.configWriteAlarms(alarmList);
    config.configWriteAccts(&handlerList, &acctList);
    if (!ConfigEdit::save(&config, appProps, this))
        return;
    // The file no longer names these accounts: their archives may go now.
    for (const QString &name : qAsConst(removals))
        emit acctRemove(name);
    removals.clear();
    emit mainwizardaccount_completed();
    accept();
}

void MainWizardAcct::on_pushButton_cancel_clicked()
{
    // While a test runs Cancel gives up the test alone: the accounts added
    // and what was typed stay. Escape and closing the window still close.
    if (testWait) {
        testWait->quit();
        return;
    }
    reject();
}

void MainWizardAcct::on_comboBox_acct_currentIndexChanged(QString handler)
{
    if (handlerList.isEmpty())
        return;
    const HandlerDef *chosen = handlerList.last();
    for (const HandlerDef *def : qAsConst(handlerList)) {
        if (attribute(def, "name") == handler) {
            chosen = def;
            break;
        }
    }
    buildForm(chosen, nullptr);
}

void MainWizardAcct::mainWizardAcct_showAcct(const QString &acctName)
{
    const AcctDetails *acct = nullptr;
    for (const AcctDetails *candidate : qAsConst(acctList)) {
        if (candidate->value(acctKey) == acctName) {
            acct = candidate;
            break;
        }
    }
    if (!acct || handlerList.isEmpty())
        return;
    const HandlerDef *chosen = nullptr;
    for (const HandlerDef *def : qAsConst(handlerList)) {
        if (attribute(def, "def") == acct->value(handlerKey)) {
            chosen = def;
            break;
        }
    }
    // An account of a type define.xml no longer has fits no form: another
    // type's form would pass its values off as that type's.
    if (!chosen)
        return;
    mainWizardAcct_selectType(attribute(chosen, "name"));
    buildForm(chosen, acct);
}

void MainWizardAcct::clearForm()
{
    if (QLayout *form = ui->groupBox->layout())
        ErrorLines::clear(form);
}

void MainWizardAcct::buildForm(const HandlerDef *def, const AcctDetails *acct)
{
    const bool filled = acct != nullptr;
    clearForm();

    auto *container = new QWidget(ui->groupBox);
    auto *rows = new QVBoxLayout(container);
    rows->setObjectName(QStringLiteral("groupBox_vLayout"));
    QList<QLabel *> labels;
    QList<QWidget *> editors;
    // The letters the window's own labels and buttons have taken.
    QString taken;
    for (const QString &text : {ui->label->text(), ui->pushButton_add->text(), ui->pushButton_remove->text(),
                                ui->pushButton_ok->text(), ui->pushButton_cancel->text()}) {
        const QChar letter = mnemonicOf(text);
        if (!letter.isNull())
            taken += letter;
    }

    for (int i = 0; i < def->fieldMaps->size(); ++i) {
        const QMap<QString, QString> *map = def->fieldMaps->at(i);
        if (field(map, "req") != QLatin1String("1"))
            continue;
        const QString name = field(map, "name");
        const QString type = field(map, "type");
        const QString sug = field(map, "sug");
        const QString key = filled ? mainWizardAcct_fieldKey(attribute(def, "def"), name) : QString();

        auto *row = new QWidget(container);
        auto *cells = new QHBoxLayout(row);
        cells->setContentsMargins(0, 0, 0, 0);
        cells->setSpacing(5);

        QWidget *editor = nullptr;
        if (type == QLatin1String("line") || type == QLatin1String("pw")) {
            auto *line = new QLineEdit(filled ? acct->value(key) : sug, row);
            if (type == QLatin1String("pw"))
                line->setEchoMode(QLineEdit::Password);
            // Letters in the port made "connect to 2525:0 failed".
            if (def->fieldKeys->value(i) == QLatin1String("port"))
                line->setValidator(new QRegularExpressionValidator(
                    QRegularExpression(QStringLiteral(
                        "[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5]")),
                    line));
            editor = line;
        } else if (type == QLatin1String("list")) {
            auto *list = new QComboBox(row);
            list->setEditable(false);
            list->addItems(filled ? acct->values(key) : sug.split(QLatin1Char(','), Qt::KeepEmptyParts));
            editor = list;
        }

        if (editor) {
            labels << new QLabel(withMnemonic(name, &taken), row);
            labels.last()->setBuddy(editor);
            editors << editor;
            cells->addWidget(labels.last());
            cells->addWidget(editor);
            auto *help = new QLabel(row);
            help->setPixmap(QPixmap(QStringLiteral(":/tooltip")));
            help->setToolTip(field(map, "tip"));
            cells->addWidget(help);
        } else if (type == QLatin1String("space")) {
            auto *line = new QFrame(row);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            cells->addWidget(line);
            const int margin = filled ? 10 : 5;
            cells->setContentsMargins(margin, margin, margin, margin);
            cells->setSpacing(2);
        } else if (type == QLatin1String("info")) {
            auto *info = new QLabel(sug, row);
            info->setStyleSheet(QStringLiteral("font-style:italic; margin-top:7px;"));
            cells->addWidget(info);
        }
        cells->setStretch(0, filled ? 2 : 4);
        cells->setStretch(1, filled ? 5 : 10);
        rows->addWidget(row);
    }

    new LabelColumn(labels, container);
    ui->gridLayout_groupBox->addWidget(container, 0, 0);
    formContainer = container;

    // Tab in reading order: the type, the fields, Add, the list, its
    // buttons; the fields are made after the rest, so Tab would reach them
    // last.
    QList<QWidget *> order{ui->comboBox_acct};
    order << editors;
    order << ui->pushButton_add << ui->tableWidget << ui->pushButton_remove << ui->pushButton_ok
          << ui->pushButton_cancel;
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

std::unique_ptr<AcctDetails> MainWizardAcct::mainWizardAcct_getAcctDetails()
{
    if (!formContainer || !formContainer->layout())
        return nullptr;
    const QString typeText = ui->comboBox_acct->currentText();
    QString def;
    for (const HandlerDef *candidate : qAsConst(handlerList)) {
        if (attribute(candidate, "name") == typeText) {
            def = attribute(candidate, "def");
            break;
        }
    }

    std::unique_ptr<AcctDetails> record(new AcctDetails);
    record->insert(handlerKey, def);
    QLayout *rows = formContainer->layout();
    for (int i = 0; i < rows->count(); ++i) {
        QWidget *row = rows->itemAt(i)->widget();
        QLayout *cells = row ? row->layout() : nullptr;
        if (!cells || cells->count() == 0)
            continue;
        auto *label = qobject_cast<QLabel *>(cells->itemAt(0)->widget());
        if (!label || qstrcmp(label->metaObject()->className(), "QLabel") != 0)
            continue;
        // A field's label carries a mnemonic; an info row's text is plain.
        const QString name = label->buddy() ? withoutMnemonic(label->text()) : label->text();
        const QString type = mainWizardAcct_fieldType(def, name);
        const QString key = mainWizardAcct_fieldKey(def, name);
        QWidget *editor = cells->count() > 1 ? cells->itemAt(1)->widget() : nullptr;
        auto *line = qobject_cast<QLineEdit *>(editor);
        auto *list = qobject_cast<QComboBox *>(editor);
        if ((type == QLatin1String("line") || type == QLatin1String("pw")) && line) {
            record->insert(key, line->text());
        } else if (type == QLatin1String("list") && list) {
            record->insert(key, list->currentText());
        } else {
            log(QtDebugMsg, tr("mainWizardAcct_getAcctDetails - Undefined type: %1 for %2").arg(name, def));
        }
    }
    return record;
}

QString MainWizardAcct::mainWizardAcct_fieldKey(const QString &def, const QString &name) const
{
    for (const HandlerDef *candidate : handlerList) {
        if (attribute(candidate, "def") != def)
            continue;
        for (int i = 0; i < candidate->fieldMaps->size(); ++i) {
            if (field(candidate->fieldMaps->at(i), "name") == name)
                return candidate->fieldKeys->value(i);
        }
    }
    return QString();
}

QString MainWizardAcct::mainWizardAcct_fieldType(const QString &def, const QString &name) const
{
    for (const HandlerDef *candidate : handlerList) {
        if (attribute(candidate, "def") != def)
            continue;
        for (const QMap<QString, QString> *map : qAsConst(*candidate->fieldMaps)) {
            if (field(map, "name") == name)
                return field(map, "type");
        }
    }
    return QString();
}

void MainWizardAcct::mainWizardAcct_selectType(const QString &name)
{
    for (int i = 0; i < ui->comboBox_acct->count(); ++i) {
        if (ui->comboBox_acct->itemText(i) == name) {
            ui->comboBox_acct->setCurrentIndex(i);
            return;
        }
    }
}

void MainWizardAcct::clearErrors()
{
    ErrorLines::clear(ui->errorMsg_layout);
}

bool MainWizardAcct::mainWizardAcct_showError(const QString &text)
{
    ErrorLines::add(ui->errorMsg_layout, text);
    return true;
}

bool MainWizardAcct::mainWizardAcct_validate(AcctDetails *acct)
{
    clearErrors();
    const QString name = acct->value(acctKey);
    if (name.isEmpty())
        return mainWizardAcct_showError(tr("Must add an account name!"));
    if (name.toLower() == QLatin1String("index"))
        return mainWizardAcct_showError(tr("Account name \"index\" is a reserved word."));
    switch (ArchivePaths::accountNameProblem(name)) {
    case ArchivePaths::NameProblem::Control:
        return mainWizardAcct_showError(
            tr("Account name %1 may not contain control characters or line breaks.").arg(DisplayText::printable(name)));
    case ArchivePaths::NameProblem::TooLong:
        return mainWizardAcct_showError(
            tr("Account name is too long: %1 bytes, at most %2, so that its archive files keep within the file "
               "system's limit of %3 bytes.")
                .arg(QFile::encodeName(name).size())
                .arg(ArchivePaths::maxAccountNameBytes())
                .arg(ArchivePaths::fileSystemNameBytes));
    default:
        break;
    }
    if (!isFileSafeName(name))
        return mainWizardAcct_showError(
            tr("Account name %1 may not start with \".\" or contain \"..\", \"/\" or \"\\\".").arg(name));

    bool errors = false;
    for (const HandlerDef *def : qAsConst(handlerList)) {
        if (attribute(def, "def") != acct->value(handlerKey))
            continue;
        for (int i = 0; i < def->fieldMaps->size(); ++i) {
            const QMap<QString, QString> *map = def->fieldMaps->at(i);
            if (field(map, "req") != QLatin1String("1"))
                continue;
            const QString key = def->fieldKeys->value(i);
            if (key == QLatin1String("space"))
                continue;
            const QString value = acct->value(key);
            const QString fieldName = field(map, "name");
            // A password is never shown back: the message names the field only.
            const bool secret = key == QLatin1String("passwd") || field(map, "type") == QLatin1String("pw");
            if (value.isEmpty()) {
                errors = mainWizardAcct_showError(tr("\"%1\" must be entered!").arg(fieldName));
            } else if (key == QLatin1String("port")) {
                if (!isPort(value))
                    errors = mainWizardAcct_showError(
                        tr("\"%1\" must be a number from 1 to 65535, not %2").arg(fieldName, value));
            } else if (key == QLatin1String("passwd")) {
                if (!passwordPattern().match(value).hasMatch())
                    errors = mainWizardAcct_showError(
                        tr("Use only alphanumeric and/or (`~-_=+!@#$%^&*(),./?:;'\") characters for \"%1\"")
                            .arg(fieldName));
            } else if (!generalPattern().match(value).hasMatch()) {
                errors = mainWizardAcct_showError(
                    secret ? tr("Use only alphanumeric and/or (-_@#.) characters for \"%1\"").arg(fieldName)
                           : tr("Use only alphanumeric and/or (-_@#.) characters for \"%1 %2\"").arg(fieldName, value));
            }
        }
        // Letter case is ignored: on FAT or exFAT "Work.sqlite" and
        // "work.sqlite" are one file.
        for (const AcctDetails *other : qAsConst(acctList)) {
            if (other->value(acctKey).compare(name, Qt::CaseInsensitive) == 0)
                errors = mainWizardAcct_showError(tr("Account name %1 already used!").arg(name));
        }
    }
    return errors;
}
