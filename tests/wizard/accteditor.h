/*
 * Test helper that builds a MainWizardAcct dialog over its own two Config objects and an alarm
 * list, shows it, and lets tests reach its widgets by object name. Lookups go through child(),
 * which warns when a name is not found. field() pairs a row's label with its buddy widget, so
 * tests address inputs by their visible label text, and fill() writes "label=text" pairs through
 * it. accounts(), row() and clickRow() read and drive the account table. The destructor deletes
 * the dialog before the alarms whose list it was given, then flushes deferred deletions.
 */
#ifndef ACCTEDITOR_H
#define ACCTEDITOR_H

#include "alarm.h"
#include "appprops.h"
#include "config.h"
#include "mainwizardacct.h"
#include "testenv.h"
#include "testsupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QtTest>

#include <memory>

class ThreadHandler;

// A label's text as the user reads it: its mnemonic mark gone, "&&" a "&".
inline QString readText(const QLabel *label)
{
    QString text = label->text();
    // Each "&" and the character after it become that character, and matching resumes after the
    // pair: "&Server" reads "Server" and "A&&B" reads "A&B".
    return text.replace(QRegularExpression("&(.)"), "\\1");
}

// define.xml of the settings, with these handler elements.
inline bool writeDefine(const TestEnv &env, const QString &handlers)
{
    // The file goes to the path stored under the define settings key. Its result is returned, so
    // callers can wrap the call in QVERIFY.
    return TestSupport::writeFile(
        AppProps::text(env.appProps(), SettingsKey::define),
        QString("<?xml version='1.0' encoding='UTF-8'?><define>" + handlers + "</define>").toUtf8());
}

// An account editor with its configs and schedule list, shown.
class Editor
{
public:
    // Members are built in declaration order, so main, defs and alarms exist before the dialog
    // receives their addresses.
    explicit Editor(const TestEnv &env, ThreadHandler *handler = nullptr, const QList<Alarm *> &initial = {})
        : main(env.appProps(), env.debug())
        , defs(env.appProps(), env.debug())
        , alarms(initial)
        , dialog(new MainWizardAcct(env.appProps(), env.debug(), &main, &defs, &alarms, handler))
    {
        dialog->show();
    }
    ~Editor()
    {
        // The dialog is destroyed first, so it is gone before the Alarm objects in the list it
        // points at are deleted.
        dialog.reset();
        qDeleteAll(alarms);
        // Objects queued with deleteLater are deleted here, inside the test, instead of at some
        // later event loop pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    MainWizardAcct *operator->() { return dialog.get(); }
    template<typename T> T *child(const char *name)
    {
        // findChild searches recursively, so the name may belong to any descendant.
        T *found = dialog->findChild<T *>(QLatin1String(name));
        // The warning names the missing object in the test output, and the caller then receives
        // null.
        if (!found)
            qWarning("no %s", name);
        return found;
    }
    QComboBox *types() { return child<QComboBox>("comboBox_acct"); }
    QTableWidget *table() { return child<QTableWidget>("tableWidget"); }
    QPushButton *button(const char *name) { return child<QPushButton>(name); }

    // Gives one entry per item in the error layout. An item that is not a red, word-wrapped,
    // plain-text label becomes a placeholder string, so a comparison fails on it instead of
    // silently skipping it.
    QStringList errors()
    {
        QStringList lines;
        QLayout *layout = child<QLayout>("errorMsg_layout");
        for (int i = 0; i < layout->count(); ++i) {
            auto *label = qobject_cast<QLabel *>(layout->itemAt(i)->widget());
            if (label && label->textFormat() == Qt::PlainText && label->wordWrap() &&
                label->styleSheet() == "QLabel { color: red; }")
                lines << label->text();
            else
                lines << "not a red plain-text line";
        }
        return lines;
    }
    QList<QWidget *> rows()
    {
        QList<QWidget *> out;
        // If the group box has no layout of that name, the loop guard yields an empty list.
        QLayout *layout = child<QGroupBox>("groupBox")->findChild<QLayout *>("groupBox_vLayout");
        for (int i = 0; layout && i < layout->count(); ++i)
            out << layout->itemAt(i)->widget();
        return out;
    }
    // The field beside the label that reads label (its mnemonic mark
    // aside), as the label names it for the keyboard.
    QWidget *field(const QString &label)
    {
        for (QWidget *row : rows()) {
            QLayout *cells = row->layout();
            // Only rows whose layout has at least two items count, and the first item must be a
            // QLabel.
            auto *name = cells->count() > 1 ? qobject_cast<QLabel *>(cells->itemAt(0)->widget()) : nullptr;
            // The label's buddy must be the widget in the row's second cell, so a label with
            // matching text that points elsewhere is not taken.
            if (name && readText(name) == label && name->buddy() == cells->itemAt(1)->widget())
                return name->buddy();
        }
        qWarning("no field %s", qPrintable(label));
        return nullptr;
    }
    // Null when no field matches or when the field is not a QLineEdit.
    QLineEdit *edit(const QString &label) { return qobject_cast<QLineEdit *>(field(label)); }
    void fill(const QStringList &labelsAndTexts)
    {
        for (const QString &pair : labelsAndTexts) {
            // Splits at the first "=", so the text may itself contain "=": "Server=a=b" sets the
            // Server field to "a=b".
            const int eq = pair.indexOf('=');
            // Labels with no line edit are skipped, after field() has warned about them.
            if (QLineEdit *line = edit(pair.left(eq)))
                line->setText(pair.mid(eq + 1));
        }
    }
    QStringList accounts()
    {
        QStringList out;
        for (int i = 0; i < table()->rowCount(); ++i)
            out << (table()->item(i, 0) ? table()->item(i, 0)->text() : "(no item)");
        return out;
    }
    QTableWidgetItem *row(const QString &name)
    {
        // findItems searches every column, and the first item it returns is used.
        const QList<QTableWidgetItem *> found = table()->findItems(name, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }
    void clickRow(const QString &name, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTableWidgetItem *item = row(name);
        if (!item) {
            qWarning("no row %s", qPrintable(name));
            return;
        }
        // The click lands at the centre of the item's visual rect on the viewport, so selection
        // and modifiers pass through the view's own mouse handling.
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, modifiers, table()->visualItemRect(item).center());
    }

    // The configs and alarms are passed to the dialog by address and must outlive it, which the
    // destructor ensures by resetting dialog first.
    Config main;
    Config defs;
    QList<Alarm *> alarms;
    std::unique_ptr<MainWizardAcct> dialog;
};

#endif
