/*
 * Decides which requests of the message view go through: createRequest asks allows(), passes a GET
 * of a data: URL or of a file below the canonical attachments folder to the base manager, and
 * answers anything else with a reply that has failed before it is returned.
 */
#include "messageviewaccess.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {
// A reply that fails at once and carries nothing.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(ContentAccessDenied, QStringLiteral("Refused by the message view"));
        setFinished(true);
        // Queued: the caller connects to the reply after it is returned.
        QTimer::singleShot(0, this, [this] {
            emit errorOccurred(ContentAccessDenied);
            emit finished();
        });
    }

    void abort() override { }
    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};
}

MessageViewAccess::MessageViewAccess(const QString &folder, QObject *parent)
    : QNetworkAccessManager(parent)
    , folder(folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath())
{
}

bool MessageViewAccess::allows(const QUrl &url) const
{
    if (url.scheme() == QLatin1String("data"))
        return true;
    // A file URL with a host names another machine's share, never a file below the folder.
    if (folder.isEmpty() || !url.isLocalFile() || !url.host().isEmpty())
        return false;
    // Canonical: neither ".." nor a link leads out of the folder.
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    // The added slash keeps out neighbours and the folder itself: with folder /a/att, /a/att/x.png
    // passes while /a/attic/x.png and /a/att fail, and a missing file's empty canonical path fails
    // too.
    return path.startsWith(folder + QLatin1Char('/'));
}

QNetworkReply *MessageViewAccess::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    // Only reads pass: a POST or PUT, even to an allowed file, is refused.
    if (op == GetOperation && allows(request.url()))
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    return new RefusedReply(op, request, this);
}
