/*
 * Tests that every listed window shows its texts uncut and its named fields on one left edge. It
 * runs at the smallest, 13, 20 and largest font sizes of the look editor's size spin box, in the
 * desktop's family and in DejaVu Serif. initTestCase reads that size range, and forms_data crosses
 * windows, sizes and families into rows. forms writes a config with that look, applies it to
 * "#MainWindow", builds and shows the window, and then checks it with cutTexts and offEdge. When a
 * schedule combo box is present, the checks run once for each schedule kind.
 */
#include "dialogabout.h"
#include "dialogarchive.h"
#include "dialogencryption.h"
#include "dialoghelp.h"
#include "dialogpassword.h"
#include "dialogpasswordchange.h"
#include "dialogpasswordfirst.h"
#include "dialogupgradeversion.h"
#include "mainwizard.h"
#include "mainwizardacct.h"
#include "mainwizardlook.h"
#include "mainwizardsched.h"
#include "warningtrap.h"
#include "windowfixture.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QtTest>

#include <functional>
#include <memory>

// Every form of the wizard, the editors and the dialogs at the looks the
// look editor offers, at the font a desktop hands over (and a wider
// family): whole texts in the boxes, buttons and labels, and the fields of
// a form on one left edge.
class TestFormFit : public QObject
{
    Q_OBJECT
private slots:
    // Requires the xcb platform, then reads the font size range from a look editor built on a
    // throwaway env.
    void initTestCase();
    void forms_data();
    void forms();

private:
    // Filled by initTestCase, which QtTest runs before forms_data, so the rows see the real range.
    int smallest = 0;
    int largest = 0;
};

namespace {

// Falls back to the class name, so unnamed widgets still show up readably in failure messages.
QString nameOf(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString(widget->metaObject()->className()) : widget->objectName();
}

// The room a combo box gives the text of an item, as its style draws it:
// the edit field, less the icon and a pixel each side.
int comboRoom(QComboBox *combo, int item)
{
    // The option is filled as the combo box would paint itself, so subControlRect gives the same
    // edit field the style draws.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.iconSize = combo->iconSize();
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    // With an icon 16 pixels wide and a field 120 pixels wide, the room is 120 - (16 + 4) - 2 = 98
    // pixels.
    const int icon = combo->itemIcon(item).isNull() ? 0 : combo->iconSize().width() + 4;
    return field.width() - icon - 2;
}

// What window shows cut: a box whose text (any of a list's items, a spin
// box's largest value) is wider than the room inside it, a button, label
// or group title narrower than its text asks.
QStringList cutTexts(QWidget *window)
{
    QStringList cut;
    // Records one entry for each overflow, for example "comboBox_acct 'IMAP Server': 104 > 98".
    auto check = [&cut](const QWidget *widget, const QString &text, int needs, int has) {
        if (needs > has)
            cut << QString("%1 '%2': %3 > %4").arg(nameOf(widget), text).arg(needs).arg(has);
    };
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // Skips widgets on hidden pages or in hidden branches, which the user cannot see cut.
        if (!widget->isVisibleTo(window))
            continue;
        if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            // The font box shows the family chosen; the others any item.
            const bool fonts = qobject_cast<QFontComboBox *>(combo) != nullptr;
            // A font box is checked only at its current index, because it lists every installed
            // family; other combo boxes are checked item by item.
            for (int item = fonts ? combo->currentIndex() : 0;
                 item < (fonts ? combo->currentIndex() + 1 : combo->count()); ++item) {
                const QString text = combo->itemText(item);
                check(combo, text, combo->fontMetrics().boundingRect(text).width(), comboRoom(combo, item));
            }
        } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(widget)) {
            const QLineEdit *edit = spin->findChild<QLineEdit *>();
            // The inner line edit's contents width less the 4 pixels QLineEdit keeps as margins.
            const int room = edit->contentsRect().width() - 4; // QLineEdit's margins
            QStringList texts{spin->text()};
            if (auto *numbers = qobject_cast<QSpinBox *>(spin))
                texts << numbers->prefix() + QString::number(numbers->maximum()) + numbers->suffix();
            for (const QString &text : texts)
                check(spin, text, spin->fontMetrics().horizontalAdvance(text), room);
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            if (!button->text().isEmpty())
                check(button, button->text(), button->sizeHint().width(), button->width());
        } else if (auto *label = qobject_cast<QLabel *>(widget)) {
            // Wrapped labels are skipped because they break lines instead of cutting; the message
            // shows only the first 40 characters, while the measure uses the full text.
            if (!label->text().isEmpty() && !label->wordWrap())
                check(label, label->text().left(40), label->minimumSizeHint().width(), label->width());
        } else if (auto *group = qobject_cast<QGroupBox *>(widget)) {
            if (!group->title().isEmpty())
                check(group, group->title(), group->minimumSizeHint().width(), group->width());
        }
    }
    return cut;
}

// The shown fields of a form that do not start where the first one does.
QString offEdge(QWidget *window, const QList<QWidget *> &fields)
{
    // The first visible field sets the reference x; any other x marks the form. For 120, 120 and
    // 124 the result is "a at 120, b at 120, c at 124", and it is empty when all match.
    QStringList at;
    int first = -1;
    bool off = false;
    for (QWidget *field : fields) {
        // Null entries come from named() for widgets not found, and hidden ones belong to another
        // schedule kind.
        if (!field || !field->isVisibleTo(window))
            continue;
        const int x = field->mapTo(window, QPoint()).x();
        at << QString("%1 at %2").arg(nameOf(field)).arg(x);
        if (first < 0)
            first = x;
        off = off || x != first;
    }
    return off ? at.join(", ") : QString();
}

// Keeps the order of names and puts a null in place of each missing widget, so offEdge sees the
// rest.
QList<QWidget *> named(QWidget *window, const QStringList &names)
{
    QList<QWidget *> widgets;
    for (const QString &name : names) {
        QWidget *widget = window->findChild<QWidget *>(name);
        if (!widget)
            qWarning("no %s", qPrintable(name));
        widgets << widget;
    }
    return widgets;
}

// The editors of the account editor's fields form, top down.
QList<QWidget *> accountFields(QWidget *window)
{
    // Each row of groupBox_vLayout that is a widget with a layout of two or more items contributes
    // the widget of its second item.
    QList<QWidget *> fields;
    QLayout *rows = window->findChild<QGroupBox *>("groupBox")->findChild<QLayout *>("groupBox_vLayout");
    for (int i = 0; rows && i < rows->count(); ++i) {
        QLayout *cells = rows->itemAt(i)->widget() ? rows->itemAt(i)->widget()->layout() : nullptr;
        if (cells && cells->count() > 1)
            fields << cells->itemAt(1)->widget();
    }
    return fields;
}

// The schedule editor's fields, which the kind chosen shows or hides.
const QStringList scheduleFields{"comboBox_schedule", "minutes_1", "tod_1", "dom_1", "date_1"};

}

void TestFormFit::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    // The sizes the look editor offers.
    TestEnv env;
    Config config(env.appProps(), env.debug());
    MainWizardLook look(env.appProps(), env.debug(), &config);
    auto *size = look.findChild<QSpinBox *>("spinBox");
    QVERIFY(size);
    smallest = size->minimum();
    largest = size->maximum();
}

void TestFormFit::forms_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("family"); // empty: the desktop's

    const QStringList windows{"wizard",
                              "account editor, Gmail",
                              "account editor, IMAP Server",
                              "account editor, an account shown",
                              "wizard's schedule editor",
                              "main window's schedule editor",
                              "look editor",
                              "archive options",
                              "password prompt",
                              "first password",
                              "change password",
                              "encryption options",
                              "about",
                              "help",
                              "new version"};
    for (const QString &window : windows) {
        // Four sizes per window and family; the size is a pixel size, as the row tag says.
        for (const int size : {smallest, 13, 20, largest}) {
            for (const QString &family : {QString(), QString("DejaVu Serif")}) {
                const QString tag =
                    QString("%1 at %2 px%3").arg(window).arg(size).arg(family.isEmpty() ? "" : ", " + family);
                // Tags read like "about at 13 px, DejaVu Serif".
                QTest::newRow(qPrintable(tag)) << window << size << family;
            }
        }
    }
}

void TestFormFit::forms()
{
    QFETCH(QString, window);
    QFETCH(int, size);
    QFETCH(QString, family);
    WarningTrap trap;
    // Two accounts plus a current look with the row's size and, when one is given, a font element.
    Fixture f(accounts({"Home", "Work"}) + QString("<look_cur><size>%1</size>%2</look_cur>")
                                               .arg(size)
                                               .arg(family.isEmpty() ? QString() : "<font>" + family + "</font>"));
    QVERIFY(f.ok);
    QObject *props = f.env.appProps();
    Debug *debug = f.env.debug();
    Config *config = f.config.get();
    // The look as the program runs with it: the main window applies it at
    // start, the dialogs show under it.
    config->configReadLook();
    config->configLookDefaults();
    config->configApplyLook("#MainWindow");

    Config definitions(props, debug);
    QList<Alarm *> schedules;
    // The account and schedule editors fill this list; its alarms are deleted however the case
    // ends.
    const auto release = qScopeGuard([&] { qDeleteAll(schedules); });
    std::unique_ptr<QWidget> owned;
    QWidget *shown = nullptr;
    // The fields that share a left edge, read once the window shows.
    std::function<QList<QWidget *>()> fields = [] { return QList<QWidget *>(); };
    if (window == "wizard") {
        owned.reset(new MainWizard(debug, props));
    } else if (window.startsWith("account editor")) {
        auto *editor = new MainWizardAcct(props, debug, config, &definitions, &schedules, nullptr);
        owned.reset(editor);
        auto *types = editor->findChild<QComboBox *>("comboBox_acct");
        if (window.endsWith("an account shown"))
            editor->mainWizardAcct_showAcct("Home");
        else
            types->setCurrentIndex(types->findText(window.section(", ", 1)));
        fields = [editor] { return accountFields(editor); };
    } else if (window == "wizard's schedule editor") {
        owned.reset(new MainWizardSched({"Home", "Work"}, &schedules, props, debug));
        fields = [&owned] { return named(owned.get(), scheduleFields); };
    } else if (window == "main window's schedule editor") {
        // The schedule editor here is the main window the fixture opens, not a window this case
        // owns.
        shown = f.open();
        fields = [shown] { return named(shown, scheduleFields); };
    } else if (window == "look editor") {
        owned.reset(new MainWizardLook(props, debug, config));
        fields = [&owned] { return named(owned.get(), {"fontComboBox", "spinBox"}); };
    } else if (window == "archive options") {
        owned.reset(new DialogArchive(props, debug, config));
    } else if (window == "password prompt") {
        owned.reset(new DialogPassword(props, debug, config));
    } else if (window == "first password") {
        owned.reset(new DialogPasswordFirst(props, debug, config));
        fields = [&owned] { return named(owned.get(), {"lineEdit_new", "lineEdit_verify"}); };
    } else if (window == "change password") {
        owned.reset(new DialogPasswordChange(props, debug, config));
        fields = [&owned] { return named(owned.get(), {"lineEdit_old", "lineEdit_new", "lineEdit_verify"}); };
    } else if (window == "encryption options") {
        owned.reset(new DialogEncryption(props, debug, config));
        fields = [&owned] { return named(owned.get(), {"checkBox_acct", "checkBox_db"}); };
    } else if (window == "about") {
        owned.reset(new DialogAbout(props));
    } else if (window == "help") {
        owned.reset(new DialogHelp(props));
    } else if (window == "new version") {
        owned.reset(new DialogUpgradeVersion(props, debug, config));
    }
    if (!shown)
        shown = owned.get();
    QVERIFY(shown);
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));

    // A schedule editor shows other fields for each kind of schedule.
    auto *kinds = shown->findChild<QComboBox *>("comboBox_schedule");
    // Without a schedule combo box the loop runs once, at kind 0, without setting anything.
    for (int kind = 0; kind < (kinds ? kinds->count() : 1); ++kind) {
        if (kinds)
            kinds->setCurrentIndex(kind);
        const QString state = kinds ? kinds->currentText() + ": " : QString();
        // QTRY retries while the layout settles after a change of kind; the message recomputes the
        // list at the moment of failure.
        QTRY_VERIFY2(cutTexts(shown).isEmpty(), qPrintable(state + cutTexts(shown).join("; ")));
        QTRY_VERIFY2(offEdge(shown, fields()).isEmpty(), qPrintable(state + offEdge(shown, fields())));
    }
    // At least three fields, so the edge check of the account editor never passes on an empty or
    // one-field list.
    if (window.startsWith("account editor"))
        QVERIFY(accountFields(shown).size() >= 3);
}

QTEST_MAIN(TestFormFit)
#include "tst_formfit.moc"
