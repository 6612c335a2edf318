#ifndef TERMINATIONSIGNALS_H
#define TERMINATIONSIGNALS_H

#include <QObject>
#include <QStringList>

class QSocketNotifier;

// SIGTERM (a session's logout) and SIGINT (Ctrl+C in a terminal) as a Qt
// signal in the GUI thread, so that they take the program's orderly way out
// instead of ending it on the spot. The handler only writes the number to
// a socket pair; the rest runs from the event loop. One at a time: the
// default actions come back when it goes.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // The names of the signals whose handler could not be installed; they
    // keep their default action.
    QStringList uncaught() const { return uncaughtNames; }
    // "SIGTERM", "SIGINT".
    static QString name(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier *notifier = nullptr;
    QStringList uncaughtNames;
};

#endif
