/*
 * Builds the page that shows one archived message: it empties the process-wide caches, routes
 * every request through a MessageViewAccess it owns, delegates links, and switches off scripts,
 * plugins, storage and media. Navigation is then limited to the message itself, so what the page
 * loads is only what allows() lets through.
 */
#include "messageviewpage.h"

#include "messageviewaccess.h"

#include <QNetworkRequest>
#include <QWebSettings>

MessageViewPage::MessageViewPage(const QString &folder, QObject *parent)
    : QWebPage(parent)
    , accessManager(new MessageViewAccess(folder, this))
{
    // Run for every new page, so the caches earlier views filled are emptied again before this one
    // loads.
    lockDownProcess();
    setNetworkAccessManager(accessManager);
    setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    // Content WebKit cannot show is not handed to the application to open or save.
    setForwardUnsupportedContent(false);

    QWebSettings *s = settings();
    const QWebSettings::WebAttribute off[] = {
        QWebSettings::JavascriptEnabled,
        QWebSettings::JavaEnabled,
        QWebSettings::PluginsEnabled,
        QWebSettings::JavascriptCanOpenWindows,
        QWebSettings::JavascriptCanAccessClipboard,
        QWebSettings::JavascriptCanCloseWindows,
        QWebSettings::DeveloperExtrasEnabled,
        QWebSettings::OfflineStorageDatabaseEnabled,
        QWebSettings::OfflineWebApplicationCacheEnabled,
        QWebSettings::LocalStorageEnabled,
        QWebSettings::LocalContentCanAccessRemoteUrls,
        QWebSettings::DnsPrefetchEnabled,
        QWebSettings::HyperlinkAuditingEnabled,
        QWebSettings::WebGLEnabled,
        QWebSettings::WebAudioEnabled,
        QWebSettings::MediaEnabled,
        QWebSettings::MediaSourceEnabled,
        QWebSettings::NotificationsEnabled,
        QWebSettings::FullScreenSupportEnabled,
        QWebSettings::AllowRunningInsecureContent,
        QWebSettings::ErrorPageEnabled,
    };
    for (QWebSettings::WebAttribute attribute : off)
        s->setAttribute(attribute, false);
    // Images may load, since the access manager still decides which: only saved files and data:
    // URLs appear.
    s->setAttribute(QWebSettings::AutoLoadImages, true);
}

void MessageViewPage::lockDownProcess()
{
    QWebSettings::setObjectCacheCapacities(0, 0, 0);
    QWebSettings::clearMemoryCaches();
}

bool MessageViewPage::acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request, NavigationType type)
{
    // A click is only reported (linkClicked): all links are delegated.
    if (type == NavigationTypeLinkClicked) {
        // The base call lets QWebPage emit linkClicked; returning false keeps the message on
        // screen.
        QWebPage::acceptNavigationRequest(frame, request, type);
        return false;
    }
    // Otherwise only the message itself, handed over by setHtml: a form, a
    // refresh or a frame never takes the view elsewhere.
    const QUrl url = request.url();
    return url.isEmpty() || url == QUrl(QStringLiteral("about:blank"));
}
