#include "config.h"

#include "appprops.h"

#include <QApplication>
#include <QDir>
#include <QDomElement>
#include <QFont>
#include <QFontInfo>
#include <QWidget>

namespace {
// The background image as the sheet's url() names it. A relative name is
// taken from the images folder: Qt would read it against the current
// folder, which the archive runs move. Quoted and escaped, since an
// apostrophe or a line break in an unquoted path makes Qt refuse the whole
// application sheet, and every window loses its look with it.
QString backgroundUrl(const QString &image, const QString &imagesDir)
{
    QString path = image;
    if (!path.isEmpty() && QDir::isRelativePath(path))
        path = QDir(imagesDir).filePath(path);
    path.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    path.replace(QLatin1Char('"'), QLatin1String("\\\""));
    // An escaped line break stays in the string; a bare one ends it.
    for (const QChar lineBreak : {QChar(u'\n'), QChar(u'\r'), QChar(u'\f')})
        path.replace(lineBreak, QLatin1Char('\\') + lineBreak);
    return QLatin1Char('"') + path + QLatin1Char('"');
}
}

void Config::configWriteLook()
{
    QDomElement root = doc.documentElement();
    if (root.isNull())
        return;
    const QString names[2] = {QStringLiteral("look_def"), QStringLiteral("look_cur")};
    const Look *maps[2] = {&lookDef, &lookCur};
    for (const QString &name : names) {
        QDomElement old = root.firstChildElement(name);
        while (!old.isNull()) {
            QDomElement next = old.nextSiblingElement(name);
            root.removeChild(old);
            old = next;
        }
    }
    for (int i = 0; i < 2; ++i) {
        QDomElement section = doc.createElement(names[i]);
        for (auto it = maps[i]->constBegin(); it != maps[i]->constEnd(); ++it) {
            QDomElement entry = doc.createElement(it.key());
            entry.appendChild(doc.createTextNode(it.value()));
            section.appendChild(entry);
        }
        root.appendChild(section);
    }
}

void Config::configReadLook()
{
    const QDomElement root = doc.documentElement();
    for (QDomElement section = root.firstChildElement(); !section.isNull(); section = section.nextSiblingElement()) {
        Look *target = nullptr;
        if (section.tagName() == QLatin1String("look_def"))
            target = &lookDef;
        else if (section.tagName() == QLatin1String("look_cur"))
            target = &lookCur;
        if (!target)
            continue;
        for (QDomElement entry = section.firstChildElement(); !entry.isNull(); entry = entry.nextSiblingElement())
            target->insert(entry.tagName(), entry.text());
    }
}

void Config::configLookDefaults()
{
    auto fill = [this](const QString &key, const QString &value) {
        if (lookCur.value(key).isEmpty())
            lookCur.insert(key, value);
    };
    const QString defFont = lookDef.value(QStringLiteral("font"));
    fill(QStringLiteral("font"), defFont.isEmpty() ? QApplication::font().family() : QFont(defFont).family());
    QString size = lookDef.value(QStringLiteral("size"));
    if (size.isEmpty()) {
        const int pixels = appFontPixelSize();
        if (pixels > 0)
            size = QString::number(pixels);
    }
    fill(QStringLiteral("size"), size);
    fill(QStringLiteral("bkgd"), QStringLiteral(":/quorvane"));
    fill(QStringLiteral("vert"), QStringLiteral("center"));
    fill(QStringLiteral("hori"), QStringLiteral("center"));
    fill(QStringLiteral("repe"), QStringLiteral("no-repeat"));
}

int Config::appFontPixelSize()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return 0;
    // Read from a widget: its font turns points into pixels at the screen's
    // resolution, as the windows draw them. The font alone takes another
    // (96 dpi under QtTest), which can round the other way. Unpolished, the
    // widget has the application's font, not the style sheet's.
    const QWidget probe;
    return QFontInfo(probe.font()).pixelSize();
}

void Config::configApplyLook(const QString &selector)
{
    QString list = AppProps::text(appProps, SettingsKey::bkgd);
    if (list.isEmpty()) {
        list = selector;
        AppProps::set(appProps, SettingsKey::bkgd, list);
    } else if (!list.contains(selector, Qt::CaseSensitive)) {
        list += QLatin1Char(',') + selector;
        AppProps::set(appProps, SettingsKey::bkgd, list);
    }

    // One multi-argument arg(): chained arg() would re-substitute a "%n"
    // inside a background path.
    const QString background =
        QStringLiteral("%1 {background: url(%2) %3 %4 %5; background-color: %7;}\n%6")
            .arg(list,
                 backgroundUrl(lookCur.value(QStringLiteral("bkgd")), AppProps::text(appProps, SettingsKey::imagesDir)),
                 lookCur.value(QStringLiteral("vert")), lookCur.value(QStringLiteral("hori")),
                 lookCur.value(QStringLiteral("repe")), lookDef.value(QStringLiteral("style")),
                 lookDef.value(QStringLiteral("bkgd")));
    const QString sheet =
        QStringLiteral("%1\nQWidget, QMessageBox {font-family:%2; font-size:%3px;}")
            .arg(background, lookCur.value(QStringLiteral("font")), lookCur.value(QStringLiteral("size")));
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(sheet);
}
