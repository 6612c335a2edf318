/*
 * Answers modal windows from a 10 ms timer, which keeps firing inside the exec() of each dialog.
 * Answers are queued with expect() and used in order. poll() picks the active modal widget and
 * skips windows already being answered. If the first queued answer fits, it is run from its own
 * zero-delay timer through act(). One clock, waited, measures how long nothing has happened, and
 * it is restarted whenever something does. When it runs out, fail() reports the stuck window or
 * the missing one; a stuck window is then closed, or else the unused answer is dropped.
 */
#include "modaldriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QtTest>

#include <cstdio>

namespace {

// A gap of more than 20 polls (200 ms) between two polls counts as time outside an event loop.
const int pollMs = 10;

// A double ampersand survives as a literal one: "Save && &Quit" gives "Save & Quit".
QString withoutShortcut(QString text)
{
    // "&&" is a literal ampersand.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    return text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
}

QList<QAbstractButton *> buttonsOf(QWidget *modal)
{
    // A message box's own button list is used; for any other window, only the visible button
    // children count.
    if (auto *box = qobject_cast<QMessageBox *>(modal))
        return box->buttons();
    QList<QAbstractButton *> buttons;
    for (QAbstractButton *button : modal->findChildren<QAbstractButton *>()) {
        if (button->isVisible())
            buttons << button;
    }
    return buttons;
}

QAbstractButton *buttonOf(QWidget *modal, const QString &text)
{
    for (QAbstractButton *button : buttonsOf(modal)) {
        if (withoutShortcut(button->text()) == withoutShortcut(text))
            return button;
    }
    return nullptr;
}

QString nameOf(QWidget *modal)
{
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(modal->metaObject()->className()), modal->windowTitle());
}

void closeWindow(QWidget *modal)
{
    if (auto *progress = qobject_cast<QProgressDialog *>(modal))
        progress->cancel();
    else if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
}

}

QString ModalDriver::Answer::describe() const
{
    switch (kind) {
    case Button:
        return QStringLiteral("button \"%1\"").arg(text);
    case File:
        return QStringLiteral("file \"%1\"").arg(text);
    case Cancel:
        return QStringLiteral("cancel");
    case Handle:
        return QStringLiteral("callback");
    }
    return QString();
}

ModalDriver::ModalDriver(int timeoutMs, QObject *parent)
    : QObject(parent)
    , timeoutMs(timeoutMs)
{
    // Only widget file dialogs have the fileNameEdit line edit that act() fills.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    poller.setInterval(pollMs);
    connect(&poller, &QTimer::timeout, this, &ModalDriver::poll);
    poller.start();
    waited.start();
    lastPoll.start();
}

ModalDriver::~ModalDriver()
{
    poller.stop();
    // Unused answers are reported only inside a test function that has not already failed, so a
    // failure is not reported twice.
    if (queue.isEmpty() || QTest::currentTestFailed() || !QTest::currentTestFunction())
        return;
    QStringList left;
    for (const Answer &answer : qAsConst(queue))
        left << answer.describe();
    fail(QStringLiteral("no modal window came for: %1").arg(left.join(QStringLiteral(", "))));
}

ModalDriver &ModalDriver::expect(const Answer &answer)
{
    // The time-out for an answer runs from the moment it becomes first in the queue. Queueing more
    // answers behind it does not extend it.
    if (queue.isEmpty())
        waited.restart();
    queue << answer;
    return *this;
}

QStringList ModalDriver::texts() const
{
    QStringList result;
    for (const Seen &seen : met)
        result << seen.text;
    return result;
}

bool ModalDriver::fits(const Answer &answer, QWidget *modal) const
{
    switch (answer.kind) {
    case Answer::Button:
        // A message box lacking the button is an error, not another window.
        return qobject_cast<QMessageBox *>(modal) || buttonOf(modal, answer.text);
    case Answer::File:
        return qobject_cast<QFileDialog *>(modal);
    case Answer::Cancel:
        return qobject_cast<QProgressDialog *>(modal);
    case Answer::Handle:
        return qobject_cast<QDialog *>(modal);
    }
    return false;
}

void ModalDriver::poll()
{
    // Time with no event loop running (the test busy, or blocked in a
    // call) does not count towards the time-out.
    if (lastPoll.restart() > 20 * pollMs)
        waited.restart();

    QWidget *modal = QApplication::activeModalWidget();
    // The window that was answered stays in inHand until act() returns. A button click can open a
    // nested modal window, and that one must be matched to the next answer.
    for (const QPointer<QWidget> &busy : qAsConst(inHand)) {
        if (busy == modal)
            modal = nullptr; // being answered: what opens over it comes next
    }
    if (modal && !modal->isVisible())
        modal = nullptr;

    if (modal && !queue.isEmpty() && fits(queue.first(), modal)) {
        const Answer answer = queue.takeFirst();
        inHand << modal;
        waitingOn = nullptr;
        waited.restart();
        // Answered from a timer of its own: this one must keep firing in
        // the event loops the answer may start.
        QPointer<QWidget> target(modal);
        QTimer::singleShot(0, this, [this, target, answer] { act(target, answer); });
        return;
    }
    // Each new unanswered window restarts the clock, so every window gets the whole time-out.
    if (modal != waitingOn) {
        waitingOn = modal;
        if (modal)
            waited.restart();
    }
    if (!waited.hasExpired(timeoutMs))
        return;
    if (modal) {
        const QString wanted = queue.isEmpty() ? QStringLiteral("no answer left")
                                               : QStringLiteral("waiting for a window for ") + queue.first().describe();
        met << describe(modal, QStringLiteral("closed"));
        fail(QStringLiteral("%1 stayed open %2 ms (%3); closed").arg(nameOf(modal)).arg(timeoutMs).arg(wanted));
        waitingOn = nullptr;
        waited.restart();
        closeWindow(modal);
    } else if (!queue.isEmpty()) {
        fail(QStringLiteral("no modal window came within %1 ms for %2").arg(timeoutMs).arg(queue.first().describe()));
        queue.removeFirst();
        waited.restart();
    }
}

void ModalDriver::act(QPointer<QWidget> target, const Answer &answer)
{
    // QPointer is null here when the window was destroyed between poll() and this timer.
    if (!target) {
        fail(QStringLiteral("the window for %1 went before it was answered").arg(answer.describe()));
    } else {
        met << describe(target, answer.describe());
        switch (answer.kind) {
        case Answer::Button:
            if (QAbstractButton *button = buttonOf(target, answer.text)) {
                button->click();
            } else {
                QStringList names;
                for (QAbstractButton *each : buttonsOf(target))
                    names << QStringLiteral("\"%1\"").arg(withoutShortcut(each->text()));
                auto *box = qobject_cast<QMessageBox *>(target.data());
                fail(QStringLiteral("no button \"%1\" in %2 (\"%3\"); it has %4")
                         .arg(answer.text, nameOf(target), box ? box->text() : QString(),
                              names.join(QStringLiteral(", "))));
                closeWindow(target);
            }
            break;
        case Answer::File: {
            // The static casts rely on fits(), which let only a QFileDialog through for File, a
            // QProgressDialog for Cancel and a QDialog for Handle.
            auto *dialog = static_cast<QFileDialog *>(target.data());
            // selectFile() leaves the name field alone while it has the focus.
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(answer.text);
            else
                dialog->selectFile(answer.text);
            // QDialog's accept() is public; the file dialog's own runs.
            static_cast<QDialog *>(dialog)->accept();
            // A dialog that is still visible after accept() refused the name, for example a path
            // it could not use.
            if (target && target->isVisible()) {
                fail(QStringLiteral("%1 did not take \"%2\"").arg(nameOf(target), answer.text));
                closeWindow(target);
            }
            break;
        }
        case Answer::Cancel:
            static_cast<QProgressDialog *>(target.data())->cancel();
            break;
        case Answer::Handle:
            answer.callback(static_cast<QDialog *>(target.data()));
            break;
        }
    }
    // The list is walked backwards so that removeAt() does not skip entries. Destroyed windows are
    // dropped together with the target.
    for (int i = inHand.size() - 1; i >= 0; --i) {
        if (!inHand.at(i) || inHand.at(i) == target)
            inHand.removeAt(i);
    }
    waited.restart();
}

void ModalDriver::fail(const QString &text)
{
    failed << text;
    // Outside a test function there is nothing to fail: say it at least.
    // qVerify rather than qFail: it honours QEXPECT_FAIL.
    if (QTest::currentTestFunction())
        QTest::qVerify(false, "every modal window answered", qPrintable(text), __FILE__, __LINE__);
    else
        std::fprintf(stderr, "ModalDriver: %s\n", qPrintable(text));
}

// The text is filled only for message boxes, progress dialogs and input dialogs; other windows
// give just a class name and title.
ModalDriver::Seen ModalDriver::describe(QWidget *modal, const QString &answer) const
{
    Seen seen;
    seen.className = QString::fromLatin1(modal->metaObject()->className());
    seen.title = modal->windowTitle();
    seen.answer = answer;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        seen.text = box->text();
        seen.informativeText = box->informativeText();
    } else if (auto *progress = qobject_cast<QProgressDialog *>(modal)) {
        seen.text = progress->labelText();
    } else if (auto *input = qobject_cast<QInputDialog *>(modal)) {
        seen.text = input->labelText();
    }
    return seen;
}
