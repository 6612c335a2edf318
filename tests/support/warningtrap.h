#ifndef WARNINGTRAP_H
#define WARNINGTRAP_H

#include <QMutex>
#include <QStringList>

// Fails the running test when Qt logs a line that means a connection was
// never made: a by-name slot without its signal, a connect() that Qt
// refused. Such lines are only printed otherwise, and the feature behind
// them silently does nothing. The lines still reach the test's output.
// Make it in a test function (or init()): QtTest replaces the message
// handler when it starts. Composes with LogCapture in any order.
class WarningTrap
{
public:
    // Lines starting "QMetaObject::connectSlotsByName: No matching signal",
    // "QObject::connect:" or "QObject::connect(" (a null object).
    WarningTrap();
    // Lines starting with any of these.
    explicit WarningTrap(const QStringList &prefixes);
    // Fails the test for lines not checked yet.
    ~WarningTrap();
    WarningTrap(const WarningTrap &) = delete;
    WarningTrap &operator=(const WarningTrap &) = delete;

    // Every offending line seen so far.
    QStringList lines() const;
    // Fails the current test, naming each offending line seen since the
    // last check; true when there was none.
    bool check();

private:
    QStringList prefixes;
    mutable QMutex lock;
    QStringList caught;
    int checked = 0;
    int sink;
};

#endif
