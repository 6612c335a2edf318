#ifndef SQLITEHANDLE_H
#define SQLITEHANDLE_H

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <memory>
#include <sqlite3.h>

// What goes through SQLite's own API on a connection of Qt's SQLite driver
// (the rows the store writes, the records read by the thousand): the
// connection's handle, null for any other driver, and a statement that is
// finalized with its owner.
namespace SqliteHandle {

inline sqlite3 *of(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

struct Finalize
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

}

#endif
