#ifndef MODALDRIVER_H
#define MODALDRIVER_H

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QDialog;
class QWidget;

// Answers the modal windows a test opens, from a short timer that keeps
// running inside their exec() and inside the exec() of windows opened
// from those: queue the answers, then do what opens the windows.
//
//     ModalDriver driver;
//     driver.answer("Yes").chooseFile(path);
//     window.exportAll();
//     QCOMPARE(driver.seen().first().text, ...);
//
// Each answer waits for a modal window it fits: a button answer for a
// message box, or for another dialog that has a button of that text; a
// file for a file dialog; cancel for a progress dialog; a callback for any
// dialog. So a window the test runs itself may stay open while the driver
// answers what opens over it. The test fails (QtTest's failure, from
// inside the event loop) when a message box lacks the button, when no
// fitting window came within the time-out, or when a window no answer fits
// stayed open that long; that window is then closed, so the test ends
// instead of hanging. Time outside an event loop does not count. Answers
// left unused fail the test when the driver goes.
//
// Native dialogs are turned off for the whole application (offscreen has
// none anyway), so that file dialogs are widgets the driver can fill.
class ModalDriver : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(QDialog *)>;

    struct Answer
    {
        enum Kind { Button, File, Cancel, Handle };
        Kind kind;
        QString text; // the button's text, or the file name
        Callback callback;

        static Answer button(const QString &text) { return Answer{Button, text, Callback()}; }
        static Answer file(const QString &name) { return Answer{File, name, Callback()}; }
        static Answer cancel() { return Answer{Cancel, QString(), Callback()}; }
        static Answer handle(const Callback &callback) { return Answer{Handle, QString(), callback}; }
        QString describe() const;
    };

    // One modal window met, as it was when the driver came to it.
    struct Seen
    {
        QString className; // "QMessageBox", "QFileDialog", ...
        QString title;
        QString text;            // a message box's text, a progress or input dialog's label
        QString informativeText; // a message box's
        QString answer;          // Answer::describe(), or "closed" for one no answer fitted
    };

    explicit ModalDriver(int timeoutMs = 10000, QObject *parent = nullptr);
    ~ModalDriver() override;

    ModalDriver &expect(const Answer &answer);
    // A button by its text, without the & of its shortcut.
    ModalDriver &answer(const QString &buttonText) { return expect(Answer::button(buttonText)); }
    // The name typed into a file dialog (a path, or a name in its folder),
    // then accepted.
    ModalDriver &chooseFile(const QString &name) { return expect(Answer::file(name)); }
    // A progress dialog's Cancel.
    ModalDriver &cancel() { return expect(Answer::cancel()); }
    // The dialog goes to the callback, which is to close it.
    ModalDriver &handle(const Callback &callback) { return expect(Answer::handle(callback)); }

    // True once every queued answer was used.
    bool done() const { return queue.isEmpty() && inHand.isEmpty(); }
    QList<Seen> seen() const { return met; }
    // The texts of the windows met, in order.
    QStringList texts() const;
    // What failed the test, in order.
    QStringList failures() const { return failed; }

private:
    void poll();
    bool fits(const Answer &answer, QWidget *modal) const;
    void act(QPointer<QWidget> target, const Answer &answer);
    void fail(const QString &text);
    Seen describe(QWidget *modal, const QString &answer) const;

    int timeoutMs;
    QTimer poller;
    QElapsedTimer waited;   // since something last happened, counted inside an event loop
    QElapsedTimer lastPoll; // to leave out time spent outside one
    QList<Answer> queue;
    QList<QPointer<QWidget>> inHand;
    QPointer<QWidget> waitingOn; // the modal window no answer fitted, if any
    QList<Seen> met;
    QStringList failed;
};

#endif
