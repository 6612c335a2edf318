#include "messagedisplay.h"

#include "archivepaths.h"
#include "mailmessage.h"

#include <QDir>
#include <QUrl>

QString MessageDisplay::html(const QByteArray &msg, const QString &messageFolder)
{
    const MailMessage mail(msg);
    const QString body = mail.body();
    // Text is shown as written: markup in it stays text, never becomes HTML.
    if (!mail.bodyIsHtml())
        return QStringLiteral("<pre style=\"white-space: pre-wrap\">") + body.toHtmlEscaped() +
               QStringLiteral("</pre>");
    const QList<MailPart> related = mail.relatedItems();
    const QStringList names = ArchivePaths::relatedFileNames(related);
    if (related.isEmpty())
        return body;

    // One pass, the longest Content-ID first at each place, so "cid:a" never
    // rewrites part of "cid:ab" or of a path already put in.
    const QString marker = QStringLiteral("cid:");
    QString out;
    int pos = 0;
    while (true) {
        const int at = body.indexOf(marker, pos);
        if (at < 0)
            break;
        int best = -1;
        for (int i = 0; i < related.size(); ++i) {
            const QString &cid = related.at(i).contentId;
            if (body.midRef(at + marker.size(), cid.size()) == cid &&
                (best < 0 || cid.size() > related.at(best).contentId.size()))
                best = i;
        }
        if (best < 0) {
            out += body.midRef(pos, at + marker.size() - pos);
            pos = at + marker.size();
            continue;
        }
        out += body.midRef(pos, at - pos);
        out += QUrl::fromLocalFile(messageFolder + QLatin1Char('/') + names.at(best)).toString(QUrl::FullyEncoded);
        pos = at + marker.size() + related.at(best).contentId.size();
    }
    out += body.midRef(pos);
    return out;
}

QStringList MessageDisplay::savedFiles(const QString &messageFolder)
{
    return QDir(messageFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}
