/*
 * Checks each dialog's form as it first appears, before any user input, from a table with one row
 * per dialog class. forms_data gives each row's object name, window title, icon flag, exact size,
 * child checks, password fields and whether it has an Ok/Cancel box. forms builds a fresh TestEnv
 * and Config, makes the dialog through makeDialog and compares every listed property. shownText
 * and imageOf reduce widgets and pixmaps to values that QCOMPARE can compare. A WarningTrap starts
 * just before the dialog is built, and its check must pass at the end.
 */
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "dialogabout.h"
#include "dialogarchive.h"
#include "dialogencryption.h"
#include "dialoghelp.h"
#include "dialogpassword.h"
#include "dialogpasswordchange.h"
#include "dialogpasswordfirst.h"
#include "dialogupgradeversion.h"
#include "testenv.h"
#include "warningtrap.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

// The dialogs' forms: what each shows before the user does anything.
class TestDialogForms : public QObject
{
    Q_OBJECT
private slots:
    void forms_data();
    void forms();
};

namespace {
// Turns a row's class name into a new dialog. Help and About take only the properties object; the
// rest also take debug and config. An unknown name gives null, so the QVERIFY after the call fails
// that row instead of crashing.
std::unique_ptr<QDialog> makeDialog(const QString &name, TestEnv &env, Config *config)
{
    QObject *props = env.appProps();
    Debug *debug = env.debug();
    if (name == "DialogHelp")
        return std::unique_ptr<QDialog>(new DialogHelp(props));
    if (name == "DialogAbout")
        return std::unique_ptr<QDialog>(new DialogAbout(props));
    if (name == "DialogArchive")
        return std::unique_ptr<QDialog>(new DialogArchive(props, debug, config));
    if (name == "DialogUpgradeVersion")
        return std::unique_ptr<QDialog>(new DialogUpgradeVersion(props, debug, config));
    if (name == "DialogPassword")
        return std::unique_ptr<QDialog>(new DialogPassword(props, debug, config));
    if (name == "DialogPasswordFirst")
        return std::unique_ptr<QDialog>(new DialogPasswordFirst(props, debug, config));
    if (name == "DialogPasswordChange")
        return std::unique_ptr<QDialog>(new DialogPasswordChange(props, debug, config));
    if (name == "DialogEncryption")
        return std::unique_ptr<QDialog>(new DialogEncryption(props, debug, config));
    return nullptr;
}

// Converts both sides to ARGB32 so that two pixmaps are compared by their pixels, whatever format
// each was loaded in.
QImage imageOf(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// What a child shows: a label's or a button's text, a group box's title.
QString shownText(QWidget *widget)
{
    // Any other kind of widget yields its class name in angle brackets. An '=' or '~' check
    // against, say, a line edit then fails and shows "<QLineEdit>".
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *group = qobject_cast<QGroupBox *>(widget))
        return group->title();
    return QString("<%1>").arg(widget->metaObject()->className());
}
}

// Sizes are exact pixel sizes, so any change to a form's layout or margins changes its row.
void TestDialogForms::forms_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("ownIcon");
    QTest::addColumn<QSize>("size");
    // "child=text" exact, "child~text" contained, "child@:/icon" pixmap.
    QTest::addColumn<QStringList>("children");
    QTest::addColumn<QStringList>("passwordFields");
    QTest::addColumn<bool>("okCancel");

    // The three password dialogs share this check: label_2 must show the ":/lock" image.
    const QString lock = "label_2@:/lock";
    QTest::newRow("help") << "DialogHelp"
                          << "Quorvane" << true << QSize(314, 88)
                          << QStringList{"help_icon@:/help", "label~Web browser did not open.",
                                         "label~Please open the following website <a "
                                         "href=\"https://quorvane.example/\">",
                                         "pushButton=Ok"}
                          << QStringList() << false;
    QTest::newRow("about") << "DialogAbout"
                           << "Quorvane" << false << QSize(662, 412)
                           << QStringList{"about_icon@:/quorvane", "version=Version 1.4",
                                          "info~Made by the <a href=\"https://quorvane.example/\">",
                                          "info~Tango Desktop Project", "pushButton=Ok"}
                           << QStringList() << false;
    QTest::newRow("archive") << "DialogArchive"
                             << "Archive Options" << true << QSize(344, 132)
                             << QStringList{"label=Change the location of application data.  Choose a &location:",
                                            "pushButton_browse=&Browse"}
                             << QStringList() << true;
    QTest::newRow("new version") << "DialogUpgradeVersion"
                                 << "Free Upgrade!" << false << QSize(403, 118)
                                 << QStringList{"label~A Free upgrade is available!",
                                                "label~Please visit <a "
                                                "href=\"https://quorvane.example/index.php/main/download\">",
                                                "label~> to download.",
                                                "label~Simply download the free version and install!"}
                                 << QStringList() << false;
    QTest::newRow("prompt") << "DialogPassword"
                            << "Password Required" << true << QSize(433, 257)
                            << QStringList{lock, "label=Please enter your &password."} << QStringList{"lineEdit"}
                            << true;
    QTest::newRow("first") << "DialogPasswordFirst"
                           << "Initial Password" << true << QSize(473, 273)
                           << QStringList{lock, "label_3=&Initial password:", "label_4=&Verify:"}
                           << QStringList{"lineEdit_new", "lineEdit_verify"} << true;
    QTest::newRow("change") << "DialogPasswordChange"
                            << "Change Password" << true << QSize(476, 282)
                            << QStringList{lock, "label=O&ld password:", "label_3=&New password:", "label_4=&Verify:"}
                            << QStringList{"lineEdit_old", "lineEdit_new", "lineEdit_verify"} << true;
    QTest::newRow("encryption") << "DialogEncryption"
                                << "Encryption Options" << true << QSize(419, 268)
                                << QStringList{"label@:/lock",
                                               "groupBox=Encryption Options:",
                                               "checkBox_acct=&Encrypt: Account Information",
                                               "checkBox_db=Encrypt: Archives",
                                               "label_2=&Password:",
                                               "pushButton_changePw=Change"}
                                << QStringList() << true;
}

void TestDialogForms::forms()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(bool, ownIcon);
    QFETCH(QSize, size);
    QFETCH(QStringList, children);
    QFETCH(QStringList, passwordFields);
    QFETCH(bool, okCancel);

    TestEnv env;
    QVERIFY(env.isValid());
    QVERIFY(env.writeConfig());
    Config config(env.appProps(), env.debug());
    // The row goes on only when configLoad returns false for the config that writeConfig just
    // wrote.
    QCOMPARE(config.configLoad(env.configPath()), false);
    WarningTrap trap;
    std::unique_ptr<QDialog> dialog = makeDialog(name, env, &config);
    QVERIFY(dialog);

    QCOMPARE(dialog->objectName(), name);
    QCOMPARE(dialog->windowTitle(), title);
    QCOMPARE(dialog->size(), size);
    // No "?" context-help button may appear in the title bar.
    QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
    // The attribute is set only when an icon was set on the dialog itself. Rows marked true must
    // show the ":/quorvane" icon, compared at 32 px.
    QCOMPARE(dialog->testAttribute(Qt::WA_SetWindowIcon), ownIcon);
    if (ownIcon)
        QCOMPARE(imageOf(dialog->windowIcon().pixmap(32)), imageOf(QIcon(":/quorvane").pixmap(32)));

    for (const QString &entry : children) {
        // The entry is split at its first '=', '~' or '@', so the expected text may contain these
        // signs but the child name may not. For example, "label~Please open ... href=\"...\""
        // splits at '~', not at the '=' inside href; "label_2@:/lock" gives child "label_2", how
        // '@' and expected ":/lock".
        const int at = entry.indexOf(QRegularExpression("[=~@]"));
        const QString child = entry.left(at);
        const QChar how = entry.at(at);
        const QString expected = entry.mid(at + 1);
        auto *widget = dialog->findChild<QWidget *>(child);
        QVERIFY2(widget, qPrintable(child));
        // A pixmap check also requires empty label text, so the label shows only the image.
        if (how == '@') {
            auto *label = qobject_cast<QLabel *>(widget);
            QVERIFY2(label && label->pixmap(), qPrintable(child));
            QCOMPARE(imageOf(*label->pixmap()), imageOf(QPixmap(expected)));
            QCOMPARE(label->text(), QString());
        } else if (how == '=') {
            QCOMPARE(shownText(widget), expected);
        } else {
            // A '~' check is a substring match, and a failure prints the whole text shown.
            QVERIFY2(shownText(widget).contains(expected), qPrintable(shownText(widget)));
        }
    }

    // Covers every line edit in the dialog, listed or not. In a row with password fields, each
    // edit must use password echo only if it is listed, and each must start empty. In a row
    // without any, such as the encryption dialog with its "&Password:" label, each edit must use
    // normal echo and already hold text.
    const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
    for (QLineEdit *edit : edits) {
        QCOMPARE(edit->echoMode(),
                 passwordFields.contains(edit->objectName()) ? QLineEdit::Password : QLineEdit::Normal);
        QCOMPARE(edit->text().isEmpty(), !passwordFields.isEmpty());
    }
    // The loop above only checks edits that exist, so this makes every listed field actually
    // present.
    for (const QString &field : passwordFields)
        QVERIFY2(dialog->findChild<QLineEdit *>(field), qPrintable(field));
    // The error lines of the password dialogs, empty until a message comes.
    auto *errors = dialog->findChild<QLayout *>("errorMsg_layout");
    // The error layout must exist exactly in the rows that have password fields, and it must start
    // with no items.
    QCOMPARE(errors != nullptr, !passwordFields.isEmpty());
    if (errors)
        QCOMPARE(errors->count(), 0);

    // The box must hold exactly Ok and Cancel, side by side, with Ok as the default button that
    // Enter triggers.
    if (okCancel) {
        auto *box = dialog->findChild<QDialogButtonBox *>("buttonBox");
        QVERIFY(box);
        QCOMPARE(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(box->orientation(), Qt::Horizontal);
        QVERIFY(box->button(QDialogButtonBox::Ok)->isDefault());
    }

    // Runs last, so it covers everything the dialog did while it was built and inspected.
    QVERIFY(trap.check());
}

QTEST_MAIN(TestDialogForms)
#include "tst_dialogforms.moc"
