#include "messagestore.h"

#include "archivepaths.h"
#include "attachmentwriter.h"
#include "debug.h"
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

bool MessageStore::store(const QByteArray &message, const QString &folder, const QString &archiveDir)
{
    const MailMessage mail(message);
    const QString key = mail.key();
    const QString date = dateText(mail.localDate());
    const QString path = ArchivePaths::messageFolder(archiveDir, acctName, folder, key);

    const QList<MailPart> related = mail.relatedItems();
    const QList<MailPart> attachments = mail.attachments();
    const QStringList relatedNames = ArchivePaths::relatedFileNames(related);
    const QStringList attachmentNames = ArchivePaths::attachmentFileNames(attachments, relatedNames);

    // Only an attachment that is safely on disk leaves the stored text.
    AttachmentWriter files(path);
    QList<MailPart> saved;
    for (int i = 0; i < attachments.size(); ++i) {
        QString error;
        if (files.save(attachmentNames.at(i), mail.partContent(attachments.at(i)), &error))
            saved << attachments.at(i);
        else
            log(QtWarningMsg, tr("Email attachment fail: %1").arg(error));
    }
    for (int i = 0; i < related.size(); ++i) {
        QString error;
        if (!files.save(relatedNames.at(i), mail.partContent(related.at(i)), &error))
            log(QtWarningMsg, tr("Email related item fail: %1").arg(error));
    }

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
    return insertRow(msg, text(folder), key, text(mail.subject()), text(to.join(QStringLiteral(", "))),
                     text(mail.from()), date, QString::number(stored.size()));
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
    int stored = 0;
    for (const QByteArray &message : bundle) {
        if (!store(message, folder, archiveDir))
            break;
        ++stored;
    }
    return stored;
}
