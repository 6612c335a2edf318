#include "messagestore.h"

#include "archivepaths.h"
#include "attachmentwriter.h"
#include "debug.h"
#include "displaytext.h"
#include "mailmessage.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

MessageStore::MessageStore(Debug *debug, QSqlDatabase db, const QString &acctName)
    : QObject(nullptr)
    , db(db)
    , acctName(acctName)
{
    Debug::wire(this, debug);
}

MessageStore::~MessageStore() = default;

void MessageStore::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

QString MessageStore::dateText(const QDateTime &local)
{
    const QDate date = local.date();
    const QTime time = local.time();
    return QStringLiteral("%1/%2/%3 %4:%5:%6")
        .arg(date.month())
        .arg(date.day())
        .arg(date.year())
        .arg(time.hour())
        .arg(time.minute())
        .arg(time.second());
}

namespace {
bool transactionPerMessage = false;
}

void MessageStore::setTransactionPerMessage(bool on)
{
    transactionPerMessage = on;
}

bool MessageStore::add(const QByteArray &message, const QString &folder, const QString &archiveDir)
{
    if (!open && !begin())
        return false;

    const MailMessage mail(message);
    const QString key = mail.key();
    const QString date = dateText(mail.localDate());
    const QString path = ArchivePaths::messageFolder(archiveDir, acctName, folder, key);

    const QList<MailPart> related = mail.relatedItems();
    const QList<MailPart> attachments = mail.attachments();
    const QStringList relatedNames = ArchivePaths::relatedFileNames(related);
    const QStringList attachmentNames = ArchivePaths::attachmentFileNames(attachments, relatedNames);

    // Only an attachment that is safely on disk leaves the stored text.
    AttachmentWriter writer(path);
    QList<MailPart> saved;
    for (int i = 0; i < attachments.size(); ++i) {
        QString error;
        if (writer.save(attachmentNames.at(i), mail, attachments.at(i), &error))
            saved << attachments.at(i);
        else
            log(QtWarningMsg, tr("Email attachment fail: %1").arg(error));
    }
    for (int i = 0; i < related.size(); ++i) {
        QString error;
        if (!writer.save(relatedNames.at(i), mail, related.at(i), &error))
            log(QtWarningMsg, tr("Email related item fail: %1").arg(error));
    }
    if (writer.wroteFiles())
        files->add(path, writer.device());

    bool allCut = true;
    const QByteArray stored = mail.mimeTextWithout(saved, &allCut);
    if (!allCut)
        log(QtDebugMsg, tr("Email attachments kept in the message text: %1").arg(key));

    // NULL never equals NULL, so a NULL column would defeat the UNIQUE
    // check that refuses a message stored before.
    auto text = [](const QString &value) { return value.isNull() ? QString(QLatin1String("")) : value; };
    const QStringList to = mail.to();
    // One character per byte; SQLite would cut text at a NUL byte, so such
    // a message goes in as a BLOB.
    const QVariant msg =
        stored.contains('\0') ? QVariant(stored) : QVariant(QString::fromLatin1(stored.constData(), stored.size()));
    if (!insertRow(msg, text(folder), key, text(mail.subject()), text(to.join(QStringLiteral(", "))), text(mail.from()),
                   date, QString::number(stored.size())))
        return false;
    ++added;
    if (transactionPerMessage) {
        const int before = committed;
        committed += commitOpen();
        return committed > before;
    }
    return true;
}

bool MessageStore::begin()
{
    if (!files)
        files.reset(new FileSync);
    if (!db.transaction()) {
        log(QtWarningMsg, tr("Email: account %1: no transaction could be started, nothing is stored: %2")
                              .arg(DisplayText::printable(acctName), db.lastError().text()));
        return false;
    }
    open = true;
    added = 0;
    return true;
}

// Files first, then the rows: a row never points at a file that a crash
// could take away. The rows of the open transaction, or 0.
int MessageStore::commitOpen()
{
    if (!open)
        return 0;
    open = false;
    const int rows = added;
    added = 0;
    QString error;
    if (files && files->pending() && !files->sync(&error)) {
        db.rollback();
        log(QtWarningMsg, tr("Email: account %1: %2; the messages of this chunk are not stored")
                              .arg(DisplayText::printable(acctName), error));
        return 0;
    }
    if (!db.commit()) {
        // A failed statement may have ended the transaction already; then
        // its rows are gone and this reports it.
        error = db.lastError().text();
        db.rollback();
        log(QtWarningMsg, tr("Email: account %1: the messages of this chunk are not stored: %2")
                              .arg(DisplayText::printable(acctName), error));
        return 0;
    }
    return rows;
}

int MessageStore::commit()
{
    const int stored = committed + commitOpen();
    committed = 0;
    return stored;
}

QByteArray MessageStore::messageBytes(const QVariant &msg)
{
    if (msg.userType() == QMetaType::QByteArray)
        return msg.toByteArray();
    return msg.toString().toLatin1();
}

bool MessageStore::insert(const QString &msg, const QString &folder, const QString &key, const QString &emailSubject,
                          const QString &emailTo, const QString &emailFrom, const QString &emailDatetime,
                          const QString &emailSize)
{
    return insertRow(QVariant(msg), folder, key, emailSubject, emailTo, emailFrom, emailDatetime, emailSize);
}

bool MessageStore::insertRow(const QVariant &msg, const QString &folder, const QString &key,
                             const QString &emailSubject, const QString &emailTo, const QString &emailFrom,
                             const QString &emailDatetime, const QString &emailSize)
{
    if (!insertQuery) {
        insertQuery.reset(new QSqlQuery(db));
        if (!insertQuery->prepare(QStringLiteral(
                "INSERT INTO data (msg, folder, key, flagEnc, emailSubject, emailTo, emailFrom, emailDatetime, "
                "emailSize) VALUES (:msg, :folder, :key, :flagEnc, :emailSubject, :emailTo, :emailFrom, "
                ":emailDatetime, :emailSize)"))) {
            const QString error = insertQuery->lastError().text();
            log(QtDebugMsg, tr("Insert failed - folder:%1, key:%2 - %3").arg(folder, key, error));
            log(QtDebugMsg, QStringLiteral("QUERY last: ") + insertQuery->lastQuery());
            log(QtDebugMsg, QStringLiteral("QUERY exec: ") + insertQuery->executedQuery());
            insertQuery.reset(); // prepared again for the next row
            return false;
        }
    }
    QSqlQuery &query = *insertQuery;
    const QVariant values[] = {msg,       folder,        key,      QStringLiteral("false"), emailSubject, emailTo,
                               emailFrom, emailDatetime, emailSize};
    for (int i = 0; i < 9; ++i)
        query.bindValue(i, values[i], QSql::In);
    if (!query.exec()) {
        log(QtDebugMsg, tr("Insert failed - folder:%1, key:%2 - %3").arg(folder, key, query.lastError().text()));
        log(QtDebugMsg, QStringLiteral("QUERY last: ") + query.lastQuery());
        log(QtDebugMsg, QStringLiteral("QUERY exec: ") + query.executedQuery());
        return false;
    }
    // Frees the statement's hold on the table until the next row.
    query.finish();
    return true;
}

int MessageStore::storeBundle(const QList<QByteArray> &bundle, const QString &folder, const QString &archiveDir)
{
    for (const QByteArray &message : bundle) {
        if (!add(message, folder, archiveDir))
            break;
    }
    return commit();
}
