#ifndef MESSAGEVIEWACCESS_H
#define MESSAGEVIEWACCESS_H

#include <QNetworkAccessManager>
#include <QString>

// The only way the message view reaches anything outside its HTML. Archived
// mail comes from strangers: a remote request would tell the sender that
// and when the message was read, and a file:// reference could show any
// file of the user's. So every request is refused except files below the
// message's own attachments folder (and data: URLs, which reach nothing).
class MessageViewAccess : public QNetworkAccessManager
{
    Q_OBJECT
public:
    // folder: the message's attachments folder; empty allows no file.
    explicit MessageViewAccess(const QString &folder, QObject *parent = nullptr);

    bool allows(const QUrl &url) const;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

private:
    QString folder; // canonical, or empty
};

#endif
