#ifndef STORELOCK_H
#define STORELOCK_H

#include <QString>

// One process at a time stores into an account's archive: the holder alone
// writes rows, files and the record of new files, and removes what a crash
// left. An exclusive flock() on "<database>-lock", taken when the object is
// made and held while it lives; the kernel releases it when the process
// dies, even on kill -9. A second open of the file conflicts with the
// first even within one process, so two stores never share it by chance:
// whoever needs it hands the holder's object on.
class StoreLock
{
public:
    explicit StoreLock(const QString &databaseFile);
    ~StoreLock();
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    bool held() const { return fd >= 0; }
    // Another open of the file holds it: another copy of the program, or
    // another StoreLock of this one (the flock is per open, not per
    // process).
    bool heldByAnotherOpen() const { return busy; }
    // The lock's file, and why it is not held (the system's words).
    QString file() const { return path; }
    QString error() const { return why; }

    static QString fileFor(const QString &databaseFile);
    // Why nothing is stored, or deleted, while another copy holds it.
    static QString heldElsewhereCause();
    // The warning of a run that found the account held.
    static QString heldElsewhereText(const QString &acct);

private:
    QString path;
    int fd = -1;
    bool busy = false;
    QString why;
};

#endif
