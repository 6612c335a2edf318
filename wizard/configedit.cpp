#include "configedit.h"

#include "appprops.h"
#include "config.h"

#include <QDomElement>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace {
// Paths and file names are data: never read as rich text.
void showWarning(const QString &title, const QString &text, QWidget *parent)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// A warning raised while its window is still being built: that window has
// no place on the screen yet, and a box centred on it would stand at the
// screen's corner. The box comes once the window shows, over it.
class WarningWhenShown : public QObject
{
public:
    WarningWhenShown(QWidget *window, const QString &title, const QString &text)
        : QObject(window)
        , window(window)
        , title(title)
        , text(text)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window && event->type() == QEvent::Show) {
            window->removeEventFilter(this);
            // Once the window is placed and the event loop is back.
            QTimer::singleShot(0, this, [this] {
                showWarning(title, text, window);
                deleteLater();
            });
        }
        return false;
    }

private:
    QWidget *window;
    QString title;
    QString text;
};

void warn(QObject *appProps, QWidget *parent, const QString &text)
{
    const QString title = AppProps::text(appProps, SettingsKey::appName);
    QWidget *window = parent ? parent->window() : nullptr;
    if (window && !window->isVisible() && !window->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        new WarningWhenShown(window, title, text);
        return;
    }
    showWarning(title, text, parent);
}

// true when the file was written; otherwise the user is told.
bool written(bool failed, const QString &path, QObject *appProps, QWidget *parent)
{
    if (failed)
        warn(appProps, parent, QObject::tr("%1 could not be saved.").arg(path));
    return !failed;
}
}

bool ConfigEdit::read(Config *config, QObject *appProps)
{
    const QString path = AppProps::text(appProps, SettingsKey::config);
    // A file that does not decrypt leaves a document without a root.
    if (config->configLoad(path))
        return !QFileInfo::exists(path);
    return !config->document().documentElement().isNull();
}

bool ConfigEdit::open(Config *config, QObject *appProps, QWidget *parent)
{
    if (read(config, appProps))
        return true;
    warn(appProps, parent,
         QObject::tr("%1 could not be read. Nothing will be saved over it until it has been read again.")
             .arg(AppProps::text(appProps, SettingsKey::config)));
    return false;
}

void ConfigEdit::refused(QObject *appProps, QWidget *parent)
{
    warn(appProps, parent,
         QObject::tr("%1 could not be read when this window loaded it. Nothing was saved.")
             .arg(AppProps::text(appProps, SettingsKey::config)));
}

bool ConfigEdit::load(Config *config, QObject *appProps, QWidget *parent)
{
    if (read(config, appProps))
        return true;
    warn(appProps, parent,
         QObject::tr("%1 could not be read. Nothing was saved.").arg(AppProps::text(appProps, SettingsKey::config)));
    return false;
}

bool ConfigEdit::save(Config *config, QObject *appProps, QWidget *parent)
{
    const QString path = AppProps::text(appProps, SettingsKey::config);
    return written(config->configSave(path), path, appProps, parent);
}

bool ConfigEdit::saveAdmin(Config *config, QObject *appProps, QWidget *parent)
{
    const QString path = AppProps::text(appProps, SettingsKey::config);
    return written(config->configSaveAdmin(path), path, appProps, parent);
}
