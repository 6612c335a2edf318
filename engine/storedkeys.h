#ifndef STOREDKEYS_H
#define STOREDKEYS_H

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

// The message keys of an account's stored rows, read once per fetch pass.
// The table has no index on its keys and a query by key reads every row,
// stored messages included, so one read up front replaces one per probe.
class StoredKeys
{
public:
    struct Folder
    {
        qint64 rows = 0;   // rows of the folder
        QString newestKey; // key of its row with the highest id
        QSet<QString> keys;
    };

    explicit StoredKeys(QSqlDatabase db)
        : db(db)
    {
    }

    // The folder's rows; null when reading them failed (*error says why).
    // Read on first use; a folder marked changed is read again.
    const Folder *folder(const QString &name, QString *error);
    // Rows were added to the folder since it was read.
    void changed(const QString &name);

private:
    bool loadAll(QString *error);
    bool loadFolder(const QString &name, QString *error);

    QSqlDatabase db;
    bool loaded = false;
    QString loadError;
    QHash<QString, Folder> folders;
    QSet<QString> stale;
};

#endif
