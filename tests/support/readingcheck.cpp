/*
 * Reads the same message bytes twice, once with MailMessage's default reading and once with
 * Reading::Tree, and turns each reading into a list of labelled strings. The two lists are then
 * compared item by item. The strings cover headers, named fields, attachments and related parts,
 * the stored text without attachments, and the body. Part contents are reduced to a size and an
 * MD5 digest, so that a large difference still shows as a short line.
 */
#include "readingcheck.h"

#include "mailmessage.h"

#include <QBuffer>
#include <QCryptographicHash>

namespace {

QString digest(const QByteArray &bytes)
{
    return QStringLiteral("%1 bytes md5 %2")
        .arg(bytes.size())
        .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
}

QString partText(const MailMessage &mail, const MailPart &part)
{
    QByteArray written;
    QBuffer out(&written);
    out.open(QIODevice::WriteOnly);
    // Content is taken both ways, streamed by writePartContent() and returned by partContent().
    // Its result ("whole") is listed too, so the readings must agree on all three.
    const bool whole = mail.writePartContent(part, &out);
    return QStringLiteral("%1 %2 [%3] [%4] [%5] whole %6, written %7, content %8")
        .arg(int(part.kind))
        .arg(part.id)
        .arg(part.fileName, part.contentId, part.mimeType)
        .arg(whole)
        .arg(digest(written), digest(mail.partContent(part)));
}

QStringList values(const MailMessage &mail)
{
    QStringList list;
    list << QStringLiteral("mime %1").arg(mail.isMime()) << "key " + mail.key() << "subject " + mail.subject()
         << "from " + mail.from() << "to " + mail.to().join(QLatin1Char('|'))
         << "date " + mail.date().toString(Qt::ISODate) << "local date " + mail.localDate().toString(Qt::ISODate);
    for (const char *name : {"Message-ID", "Date", "Received", "Cc", "Content-Type", "MIME-Version"})
        list << QString::fromLatin1(name) + " " + mail.fieldValue(name);
    const QList<MailPart> attachments = mail.attachments();
    for (const MailPart &part : attachments)
        list << "attachment " + partText(mail, part);
    for (const MailPart &part : mail.relatedItems())
        list << "related " + partText(mail, part);
    bool allCut = false;
    // allCut is set by mimeTextWithout() and listed with the stored text's digest.
    const QByteArray stored = mail.mimeTextWithout(attachments, &allCut);
    list << QStringLiteral("stored %1, all cut %2").arg(digest(stored)).arg(allCut);
    // An empty list of parts to remove must give back mimeText() unchanged; the line records true
    // or false.
    list << QStringLiteral("text kept %1").arg(mail.mimeTextWithout({}) == mail.mimeText());
    list << "body " + mail.body() << QStringLiteral("html %1").arg(mail.bodyIsHtml());
    return list;
}

}

QString ReadingCheck::differences(const QByteArray &bytes)
{
    const MailMessage scanned(bytes);
    const MailMessage tree(bytes, MailMessage::Reading::Tree);
    const QStringList fast = values(scanned);
    const QStringList full = values(tree);
    // value() gives an empty string past the end, so when one list is longer, its extra item is
    // shown against an empty one.
    for (int i = 0; i < qMax(fast.size(), full.size()); ++i) {
        if (fast.value(i) != full.value(i))
            return QStringLiteral("scanned %1: \"%2\", tree: \"%3\"")
                .arg(scanned.scanned() ? QStringLiteral("(plain)") : QStringLiteral("(not plain)"), fast.value(i),
                     full.value(i));
    }
    return QString();
}
