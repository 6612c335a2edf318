#ifndef ACCOUNTTABLES_H
#define ACCOUNTTABLES_H

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

// The tables of an account's archive, for either protocol, made or brought
// to this version's layout at the start of every run: "data" (a table of
// another layout set aside, never dropped), its indexes, and the records of
// how far the server was read (read_imap, read_pop3). Every failure is
// logged and none stops the steps after it.
class AccountTables
{
public:
    using Log = std::function<void(QtMsgType type, const QString &text)>;
    AccountTables(QSqlDatabase db, const QString &acctName, Log log);

    void verify();

private:
    // Whether "data" has the columns of this layout; false also when it
    // cannot be read (logged), which leaves it as it is.
    bool dataMatches(bool *readable);
    // Renames "data" to the first free data_replaced_N and empties the read
    // records, in one transaction.
    void setDataAside(const QStringList &tables);
    void createData();
    // The indexes beside "data" and the read records.
    void createBeside();
    // An archive of an earlier version records UIDLs without their size.
    void addPopSizes();

    QSqlDatabase db;
    QString acctName;
    Log log;
};

#endif
