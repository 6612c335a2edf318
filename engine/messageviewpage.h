#ifndef MESSAGEVIEWPAGE_H
#define MESSAGEVIEWPAGE_H

#include <QString>
#include <QWebPage>

class MessageViewAccess;

// The page that shows one archived message: no scripts, plugins or media,
// nothing fetched but the message's own saved files, and no navigation
// away from the message (a link click only emits linkClicked).
class MessageViewPage : public QWebPage
{
    Q_OBJECT
public:
    // folder: the message's attachments folder, the only files it may load.
    MessageViewPage(const QString &folder, QObject *parent);

    MessageViewAccess *access() const { return accessManager; }

    // Settings that hold for every page of the process: WebKit's memory
    // cache would hand one view a file another view loaded, unchecked.
    static void lockDownProcess();

protected:
    bool acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type) override;

private:
    MessageViewAccess *accessManager;
};

#endif
