#include "config.h"

#include "appprops.h"
#include "debug.h"

#include <QApplication>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFont>
#include <QSaveFile>

const char *const Config::templateText = "<?xml version='1.0' encoding='UTF-8'?><config></config>";

Config::Config(QObject *appProps, Debug *debug)
    : QObject(nullptr)
    , appProps(appProps)
    , debug(debug)
{
    if (debug)
        connect(this, SIGNAL(debugSig(QtMsgType,QDateTime,QString)),
                debug, SLOT(debugPrint(QtMsgType,QDateTime,QString)));
}

Config::~Config() = default;

void Config::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

void Config::useTemplate()
{
    doc = QDomDocument();
    doc.setContent(QString::fromLatin1(templateText));
}

bool Config::configLoad(const QString &path)
{
    log(QtDebugMsg, tr("Load config file: %1").arg(path));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        useTemplate();
        log(QtDebugMsg, tr("Failed to open config file for reading. Template used"));
        return true;
    }

    QDomDocument parsed;
    if (!parsed.setContent(&file, false)) {
        useTemplate();
        log(QtDebugMsg, tr("Failed to set DOM element. Template used."));
        return true;
    }
    doc = parsed;

    configDecryptDoc();
    configReadAdmin();
    file.close();
    return false;
}

void Config::configDecryptDoc()
{
}

void Config::setUtf8Declaration(QDomDocument &copy)
{
    // The file is always written in UTF-8, whatever the file read declared.
    QDomNode child = copy.firstChild();
    while (!child.isNull()) {
        QDomNode next = child.nextSibling();
        if (child.isProcessingInstruction() && child.toProcessingInstruction().target() == QLatin1String("xml"))
            copy.removeChild(child);
        child = next;
    }
    copy.insertBefore(copy.createProcessingInstruction(QStringLiteral("xml"),
                                                        QStringLiteral("version='1.0' encoding='UTF-8'")),
                      copy.firstChild());
}

QString Config::plainText(QDomDocument copy)
{
    setUtf8Declaration(copy);
    QString text = copy.toString(1);
    // No value may carry a carriage return into the file, escaped or not.
    text.remove(QStringLiteral("&#xd;"));
    text.remove(QLatin1Char('\r'));
    return text;
}

bool Config::configSaveText(QString *text)
{
    if (doc.documentElement().isNull()) {
        log(QtWarningMsg, tr("configSave: the configuration has no root element; the file is left as it is"));
        return false;
    }
    const QDomDocument copy = doc.cloneNode(true).toDocument();
    *text = plainText(copy);
    return true;
}

bool Config::configSave(const QString &path)
{
    QString text;
    if (!configSaveText(&text))
        return true;

    // Written to a temporary file and renamed over the old one, so a reader
    // never meets a half-written file and a failure leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        log(QtDebugMsg, tr("Failed to open config file for writing"));
        return true;
    }
    // The file holds account passwords.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        log(QtWarningMsg, tr("configSave: writing %1 failed: %2").arg(path, file.errorString()));
        return true;
    }

    log(QtDebugMsg, tr("Config file saved."));
    configLoad(path);
    return false;
}

void Config::configWriteAdmin()
{
    QDomElement root = doc.documentElement();
    if (root.isNull())
        return;
    const QDomNodeList old = root.elementsByTagName(QStringLiteral("admin"));
    for (int i = old.count() - 1; i >= 0; --i) {
        if (old.at(i).parentNode() == root)
            root.removeChild(old.at(i));
    }

    QDomElement section = doc.createElement(QStringLiteral("admin"));
    for (auto it = admin.constBegin(); it != admin.constEnd(); ++it) {
        QDomElement entry = doc.createElement(it.key());
        entry.setAttribute(QStringLiteral("value"), it.value());
        section.appendChild(entry);
    }
    root.appendChild(section);
}

void Config::configReadAdmin()
{
    const QDomElement root = doc.documentElement();
    for (QDomElement section = root.firstChildElement(QStringLiteral("admin")); !section.isNull();
         section = section.nextSiblingElement(QStringLiteral("admin"))) {
        for (QDomElement entry = section.firstChildElement(); !entry.isNull(); entry = entry.nextSiblingElement())
            admin.insert(entry.tagName(), entry.attribute(QStringLiteral("value")));
    }
}

bool Config::configSaveAdmin(const QString &path)
{
    Config other(appProps, debug);
    other.configLoad(path);
    other.admin = admin;
    other.configWriteAdmin();
    return other.configSave(path);
}

void Config::passwdResetCompleteSlot()
{
    emit passwdResetCompleteSig();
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
    fill(QStringLiteral("size"), lookDef.value(QStringLiteral("size")));
    fill(QStringLiteral("bkgd"), QStringLiteral(":/quorvane"));
    fill(QStringLiteral("vert"), QStringLiteral("center"));
    fill(QStringLiteral("hori"), QStringLiteral("center"));
    fill(QStringLiteral("repe"), QStringLiteral("no-repeat"));
}

void Config::configApplyLook(const QString &selector)
{
    QString list = AppProps::text(appProps, "bkgd");
    if (list.isEmpty()) {
        list = selector;
        AppProps::set(appProps, "bkgd", list);
    } else if (!list.contains(selector, Qt::CaseSensitive)) {
        list += QLatin1Char(',') + selector;
        AppProps::set(appProps, "bkgd", list);
    }

    // One multi-argument arg(): chained arg() would re-substitute a "%n"
    // inside a background path.
    const QString background =
        QStringLiteral("%1 {background: url(%2) %3 %4 %5; background-color: %7;}\n%6")
            .arg(list, lookCur.value(QStringLiteral("bkgd")), lookCur.value(QStringLiteral("vert")),
                 lookCur.value(QStringLiteral("hori")), lookCur.value(QStringLiteral("repe")),
                 lookDef.value(QStringLiteral("style")), lookDef.value(QStringLiteral("bkgd")));
    const QString sheet = QStringLiteral("%1\nQWidget, QMessageBox {font-family:%2; font-size:%3px;}")
                              .arg(background, lookCur.value(QStringLiteral("font")),
                                   lookCur.value(QStringLiteral("size")));
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(sheet);
}
