#include "config.h"

#include "acctdetails.h"
#include "alarm.h"
#include "appprops.h"
#include "debug.h"
#include "handlerdef.h"
#include "passwordcrypto.h"

#include <QApplication>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFont>
#include <QRegularExpression>
#include <QSaveFile>
#include <QVector>

const char *const Config::templateText = "<?xml version='1.0' encoding='UTF-8'?><config></config>";

Config::Config(QObject *appProps, Debug *debug)
    : QObject(nullptr)
    , appProps(appProps)
    , debug(debug)
{
    if (debug)
        connect(this, SIGNAL(debugSig(QtMsgType, QDateTime, QString)), debug,
                SLOT(debugPrint(QtMsgType, QDateTime, QString)));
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

QString Config::currentPassword() const
{
    return AppProps::text(appProps, "passwd");
}

QString Config::configHash(const QString &password) const
{
    return PasswordCrypto::checkValue(password);
}

bool Config::passes(const QDomDocument &target, const QString &password)
{
    const QDomElement root = target.documentElement();
    if (!root.hasAttribute(QStringLiteral("chk")))
        return true;
    return PasswordCrypto::sameCheckValue(root.attribute(QStringLiteral("chk")), PasswordCrypto::checkValue(password));
}

bool Config::configCheckPasswd(const QString &password, PasswdArg arg) const
{
    if (password.isEmpty() && arg == EmptyMeansCurrent)
        return passes(doc, currentPassword());
    return passes(doc, password);
}

bool Config::flagSet(const QMap<QString, QString> &map, const QString &key)
{
    return map.value(key).toLower() == QLatin1String("true");
}

bool Config::configEncryptAdmin() const
{
    return flagSet(admin, QStringLiteral("encryptAdmin"));
}

bool Config::configEncryptDb() const
{
    return flagSet(admin, QStringLiteral("encryptDb"));
}

bool Config::configWriteChk(QDomDocument &target)
{
    QDomElement root = target.documentElement();
    if (root.isNull())
        return false;
    const QString current = currentPassword();
    if (!passes(target, current)) {
        log(QtWarningMsg, tr("configWriteChk: the current password does not match the stored check value; "
                             "the stored value is kept"));
        return false;
    }
    root.setAttribute(QStringLiteral("chk"), configHash(current));
    return true;
}

bool Config::configCryptSetup(const QString &key)
{
    QString password = key;
    if (key.isEmpty()) {
        if (!configCheckPasswd(QString()))
            return false;
        password = currentPassword();
    }
    cipher.reset(new PasswordCrypto(password));
    return true;
}

QString Config::configEncrypt(const QString &text, const QString &key)
{
    cipher.reset();
    if (!configCryptSetup(key)) {
        log(QtWarningMsg, tr("configEncrypt: the current password does not match the stored check value; "
                             "nothing was encrypted"));
        return QString();
    }
    if ((key.isEmpty() ? currentPassword() : key).isEmpty())
        log(QtWarningMsg, tr("configEncrypt: encrypting under the empty password; anybody can decrypt the result"));
    QString sealed;
    if (!cipher->encrypt(text, &sealed)) {
        log(QtWarningMsg, tr("configEncrypt: %1").arg(PasswordCrypto::failureText(PasswordCrypto::Failure::Library)));
        return QString();
    }
    return sealed;
}

bool Config::decryptText(const QString &text, const QString &key, QString *plain)
{
    plain->clear();
    cipher.reset();
    if (!configCryptSetup(key)) {
        log(QtWarningMsg, tr("configDecrypt: the current password does not match the stored check value"));
        return false;
    }
    PasswordCrypto::Failure failure = PasswordCrypto::Failure::None;
    if (!cipher->decrypt(text, plain, &failure)) {
        log(QtWarningMsg, tr("configDecrypt: %1").arg(PasswordCrypto::failureText(failure)));
        return false;
    }
    return true;
}

QString Config::configDecrypt(const QString &text, const QString &key)
{
    QString plain;
    decryptText(text, key, &plain);
    return plain;
}

QString Config::configEncryptedText(QDomDocument plain)
{
    // Exactly what a plain save would have written, check value included.
    const QString sealed = configEncrypt(plainText(plain), QString());
    if (sealed.isEmpty())
        return QString();
    QDomElement root = plain.documentElement();
    while (!root.lastChild().isNull())
        root.removeChild(root.lastChild());
    root.setAttribute(QStringLiteral("enc"), QStringLiteral("true"));
    root.appendChild(plain.createTextNode(sealed));
    return plainText(plain);
}

void Config::configDecryptDoc()
{
    const QDomElement root = doc.documentElement();
    if (root.attribute(QStringLiteral("enc")) == QLatin1String("true")) {
        if (!configCheckPasswd(QString()))
            emit getPassword();
        QString plain;
        const bool opened = decryptText(root.text(), QString(), &plain);
        // Without a root the document can never be saved over the stored
        // file; a later load with the right password recovers it.
        doc = QDomDocument();
        if (!opened) {
            log(QtWarningMsg, tr("configDecryptDoc: the configuration could not be decrypted"));
            return;
        }
        plain.remove(QStringLiteral("&#xd;"));
        plain.remove(QLatin1Char('\r'));
        QDomDocument parsed;
        if (!parsed.setContent(plain, false)) {
            log(QtWarningMsg, tr("configDecryptDoc: the decrypted configuration is not well-formed"));
            return;
        }
        doc = parsed;
        doc.documentElement().setAttribute(QStringLiteral("enc"), QStringLiteral("false"));
    }
    // The flag of the file being loaded, not what an earlier load left in the map.
    if (flagSet(adminOf(doc), QStringLiteral("encryptDb")) && !configCheckPasswd(QString()))
        emit getPassword();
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
    copy.insertBefore(
        copy.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version='1.0' encoding='UTF-8'")),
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
    // Built on a copy: the document itself never takes the encrypted form
    // and never gets a check value the file did not get.
    QDomDocument copy = doc.cloneNode(true).toDocument();
    const bool encryptAdmin = configEncryptAdmin();
    if (encryptAdmin && !passes(copy, currentPassword())) {
        log(QtWarningMsg, tr("configSave: the current password does not match the stored check value; "
                             "the file is left as it is"));
        return false;
    }
    if (encryptAdmin || configEncryptDb())
        configWriteChk(copy);
    if (!encryptAdmin) {
        *text = plainText(copy);
        return true;
    }
    *text = configEncryptedText(copy);
    if (text->isEmpty()) {
        log(QtWarningMsg, tr("configSave: the configuration could not be encrypted; the file is left as it is"));
        return false;
    }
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

QMap<QString, QString> Config::adminOf(const QDomDocument &target)
{
    QMap<QString, QString> entries;
    const QDomElement root = target.documentElement();
    for (QDomElement section = root.firstChildElement(QStringLiteral("admin")); !section.isNull();
         section = section.nextSiblingElement(QStringLiteral("admin"))) {
        for (QDomElement entry = section.firstChildElement(); !entry.isNull(); entry = entry.nextSiblingElement())
            entries.insert(entry.tagName(), entry.attribute(QStringLiteral("value")));
    }
    return entries;
}

void Config::configReadAdmin()
{
    const QMap<QString, QString> entries = adminOf(doc);
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        admin.insert(it.key(), it.value());
}

bool Config::configSaveAdmin(const QString &path)
{
    Config other(appProps, debug);
    other.configLoad(path);
    other.admin = admin;
    other.configWriteAdmin();
    return other.configSave(path);
}

bool Config::configPasswdChange(const QString &pwNew, const QString &pwOld)
{
    const QString path = AppProps::text(appProps, "config");
    Config other(appProps, debug);
    other.configLoad(path);

    // The old password is taken as typed: "" is the empty password here.
    if ((other.configEncryptAdmin() || other.configEncryptDb()) &&
        other.doc.documentElement().hasAttribute(QStringLiteral("chk"))) {
        if (!passes(other.doc, pwOld)) {
            log(QtWarningMsg, tr("configPasswdChange: the old password does not match the stored check value; "
                                 "nothing was changed"));
            return true;
        }
        // The one place where the check value may change to a new password.
        other.doc.documentElement().removeAttribute(QStringLiteral("chk"));
    }

    const QVariant previous = AppProps::get(appProps, "passwd");
    AppProps::set(appProps, "passwd", pwNew);
    if (other.configSave(path)) {
        AppProps::set(appProps, "passwd", previous);
        log(QtWarningMsg, tr("configPasswdChange: the configuration could not be saved; the password is unchanged"));
        return true;
    }
    emit pwChange(pwOld, pwNew);
    return false;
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
    const QString sheet =
        QStringLiteral("%1\nQWidget, QMessageBox {font-family:%2; font-size:%3px;}")
            .arg(background, lookCur.value(QStringLiteral("font")), lookCur.value(QStringLiteral("size")));
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(sheet);
}

// ---- Account types, schedules and accounts ----

namespace {
const QString valueAttr = QStringLiteral("value");
const QString nameAttr = QStringLiteral("name");
const QString defAttr = QStringLiteral("def");
const QString handlerTag = QStringLiteral("handler");
const QString alarmsTag = QStringLiteral("alarms");
const QString acctKey = QStringLiteral("acct");

void removeRootChildren(QDomElement &root, const QString &tag)
{
    QDomElement child = root.firstChildElement(tag);
    while (!child.isNull()) {
        QDomElement next = child.nextSiblingElement(tag);
        root.removeChild(child);
        child = next;
    }
}

// An account section is a handler element of the root that has a def.
bool isAccountSection(const QDomElement &element)
{
    return element.tagName() == handlerTag && element.hasAttribute(defAttr);
}

// A key becomes an element name; one that is no XML name would make the
// whole file unreadable on the next load.
bool isElementName(const QString &key)
{
    static const QRegularExpression name(QStringLiteral("^[\\p{L}_:][\\p{L}\\p{N}._:-]*$"));
    return name.match(key).hasMatch();
}

QDomElement valueElement(QDomDocument &doc, const QString &tag, const QString &value)
{
    QDomElement element = doc.createElement(tag);
    element.setAttribute(valueAttr, value);
    return element;
}

int readInt32(const QString &text)
{
    return text.toInt(nullptr, 10);
}
}

void Config::configReadDefs(QList<HandlerDef *> *handlerList)
{
    if (!handlerList)
        return;
    const QDomElement root = doc.documentElement();
    for (QDomElement section = root.firstChildElement(); !section.isNull(); section = section.nextSiblingElement()) {
        if (section.tagName() != handlerTag)
            continue;
        auto *def = new HandlerDef;
        handlerList->append(def);
        def->attributes->insert(QStringLiteral("type"), section.attribute(QStringLiteral("type")));
        def->attributes->insert(QStringLiteral("name"), section.attribute(QStringLiteral("name")));
        def->attributes->insert(QStringLiteral("def"), section.attribute(QStringLiteral("def")));
        for (QDomElement field = section.firstChildElement(); !field.isNull(); field = field.nextSiblingElement()) {
            def->fieldKeys->append(field.tagName());
            auto *map = new QMap<QString, QString>;
            def->fieldMaps->append(map);
            for (const char *attr : {"name", "req", "edit", "type", "sug", "tip"})
                map->insert(QLatin1String(attr), field.attribute(QLatin1String(attr)));
        }
    }
}

void Config::configWriteAlarms(QList<Alarm *> *alarmList)
{
    QDomElement root = doc.documentElement();
    if (root.isNull())
        return;
    removeRootChildren(root, alarmsTag);

    QDomElement section = doc.createElement(alarmsTag);
    if (alarmList) {
        for (Alarm *alarm : *alarmList) {
            if (!alarm)
                continue;
            QDomElement entry = doc.createElement(QStringLiteral("alarm"));
            entry.setAttribute(QStringLiteral("id"), QString::number(alarm->alarmGetId()));
            const QTime tod = alarm->alarmGetTod();
            const QDate date = alarm->alarmGetDate();
            entry.appendChild(valueElement(doc, acctKey, alarm->alarmGetAccounts().join(QLatin1Char(','))));
            entry.appendChild(valueElement(doc, QStringLiteral("schedule"), alarm->alarmGetSchedule()));
            entry.appendChild(valueElement(doc, QStringLiteral("minutes"), QString::number(alarm->alarmGetMinutes())));
            entry.appendChild(valueElement(doc, QStringLiteral("tod"),
                                           tod.isValid() ? tod.toString(QStringLiteral("hhmmss")) : QString()));
            entry.appendChild(valueElement(doc, QStringLiteral("days"), alarm->alarmGetDays().join(QLatin1Char(','))));
            entry.appendChild(valueElement(doc, QStringLiteral("dom"), QString::number(alarm->alarmGetDom())));
            entry.appendChild(valueElement(doc, QStringLiteral("date"),
                                           date.isValid() ? date.toString(QStringLiteral("MMddyyyy")) : QString()));
            entry.appendChild(
                valueElement(doc, QStringLiteral("enabled"),
                             alarm->alarmGetEnabled() != 0 ? QStringLiteral("true") : QStringLiteral("false")));
            section.appendChild(entry);
        }
    }
    root.appendChild(section);
}

void Config::configReadAlarms(QList<Alarm *> *alarmList)
{
    if (!alarmList)
        return;
    alarmList->clear();
    QStringList known;
    configAcctNames(known);

    const QDomElement root = doc.documentElement();
    for (QDomElement section = root.firstChildElement(); !section.isNull(); section = section.nextSiblingElement()) {
        if (section.tagName() != alarmsTag)
            continue;
        for (QDomElement entry = section.firstChildElement(); !entry.isNull(); entry = entry.nextSiblingElement()) {
            if (!entry.hasAttribute(QStringLiteral("id")))
                continue;
            auto *alarm = new Alarm(appProps, debug);
            alarmList->append(alarm);
            alarm->alarmSetId(readInt32(entry.attribute(QStringLiteral("id"))));
            for (QDomElement field = entry.firstChildElement(); !field.isNull(); field = field.nextSiblingElement()) {
                const QString tag = field.tagName();
                const QString value = field.attribute(valueAttr);
                if (tag == acctKey) {
                    QStringList names = value.split(QLatin1Char(','), Qt::KeepEmptyParts);
                    configFilterAccts(known, &names);
                    alarm->alarmSetAccounts(names);
                } else if (tag == QLatin1String("schedule")) {
                    alarm->alarmSetSchedule(value);
                } else if (tag == QLatin1String("minutes")) {
                    alarm->alarmSetMinutes(readInt32(value));
                } else if (tag == QLatin1String("tod")) {
                    alarm->alarmSetTod(QTime::fromString(value, QStringLiteral("hhmmss")));
                } else if (tag == QLatin1String("days")) {
                    alarm->alarmAddDays(value.split(QLatin1Char(','), Qt::KeepEmptyParts));
                } else if (tag == QLatin1String("dom")) {
                    alarm->alarmSetDom(readInt32(value));
                } else if (tag == QLatin1String("date")) {
                    alarm->alarmSetDate(QDate::fromString(value, QStringLiteral("MMddyyyy")));
                } else if (tag == QLatin1String("enabled")) {
                    alarm->alarmSetEnabled(value.toLower() == QLatin1String("true") ? 1 : 0);
                }
            }
        }
    }
}

void Config::configFilterAccts(const QStringList &known, QStringList *names)
{
    if (!names)
        return;
    const QStringList copy = *names;
    for (const QString &name : copy) {
        if (!known.contains(name, Qt::CaseSensitive))
            names->removeOne(name);
    }
}

void Config::configWriteAccts(QList<HandlerDef *> *handlerList, QList<AcctDetails *> *acctList)
{
    QDomElement root = doc.documentElement();
    if (root.isNull())
        return;
    removeRootChildren(root, handlerTag);

    QList<HandlerDef *> defs;
    if (handlerList) {
        for (HandlerDef *def : *handlerList) {
            if (def)
                defs << def;
        }
    }
    auto defOf = [](const HandlerDef *def) { return def->attributes->value(QStringLiteral("def")); };

    // Each account goes under one section: its own definition, else the one
    // whose def differs only in letter case, else a section of its stored
    // def (one per def, letter case ignored), so no account is ever dropped.
    QVector<QList<AcctDetails *>> known(defs.size());
    QStringList unknownDefs;
    QList<QList<AcctDetails *>> unknown;
    if (acctList) {
        for (AcctDetails *acct : *acctList) {
            if (!acct)
                continue;
            const QString handler = acct->value(handlerTag);
            int index = -1;
            for (int i = 0; i < defs.size() && index < 0; ++i) {
                if (defOf(defs.at(i)) == handler)
                    index = i;
            }
            for (int i = 0; i < defs.size() && index < 0; ++i) {
                if (defOf(defs.at(i)).toLower() == handler.toLower())
                    index = i;
            }
            if (index >= 0) {
                known[index] << acct;
                continue;
            }
            int group = -1;
            for (int i = 0; i < unknownDefs.size() && group < 0; ++i) {
                if (unknownDefs.at(i).toLower() == handler.toLower())
                    group = i;
            }
            if (group < 0) {
                unknownDefs << handler;
                unknown << QList<AcctDetails *>();
                group = unknown.size() - 1;
            }
            unknown[group] << acct;
        }
    }

    for (int i = 0; i < defs.size(); ++i) {
        QDomElement section = doc.createElement(handlerTag);
        section.setAttribute(defAttr, defOf(defs.at(i)));
        // Each key once, even when define.xml repeats it: a repeated key
        // would store the joined values again on every save.
        QStringList keys;
        for (const QString &key : *defs.at(i)->fieldKeys) {
            if (key != acctKey && !keys.contains(key) && isElementName(key))
                keys << key;
        }
        for (AcctDetails *acct : known.at(i)) {
            QDomElement account = doc.createElement(acctKey);
            account.setAttribute(nameAttr, acct->value(acctKey));
            for (const QString &key : keys)
                account.appendChild(valueElement(doc, key, acct->values(key).join(QLatin1Char(','))));
            section.appendChild(account);
        }
        root.appendChild(section);
    }

    // Accounts of a type define.xml does not know go back as they were read:
    // every stored value in an element of its own.
    for (int g = 0; g < unknown.size(); ++g) {
        QDomElement section = doc.createElement(handlerTag);
        section.setAttribute(defAttr, unknownDefs.at(g));
        for (AcctDetails *acct : unknown.at(g)) {
            QDomElement account = doc.createElement(acctKey);
            account.setAttribute(nameAttr, acct->value(acctKey));
            for (const QString &key : acct->uniqueKeys()) {
                if (key == acctKey || key == handlerTag || !isElementName(key))
                    continue;
                for (const QString &value : acct->values(key))
                    account.appendChild(valueElement(doc, key, value));
            }
            section.appendChild(account);
        }
        root.appendChild(section);
    }
}

void Config::configReadAccts(QList<AcctDetails *> *acctList)
{
    if (!acctList)
        return;
    // Each account element is read once, from itself: a lookup by name would
    // read accounts twice under repeated or case-variant sections and give
    // one account the values of another whose name differs only in case.
    const QDomElement root = doc.documentElement();
    for (QDomElement section = root.firstChildElement(); !section.isNull(); section = section.nextSiblingElement()) {
        if (!isAccountSection(section))
            continue;
        const QString def = section.attribute(defAttr);
        for (QDomElement account = section.firstChildElement(); !account.isNull();
             account = account.nextSiblingElement()) {
            auto *acct = new AcctDetails;
            acctList->append(acct);
            // Values of a child named "handler" or "acct" come first, so a
            // lookup prefers them to the attributes.
            QList<QPair<QString, QString>> fields;
            for (QDomElement field = account.firstChildElement(); !field.isNull(); field = field.nextSiblingElement())
                fields << qMakePair(field.tagName(), field.attribute(valueAttr));
            for (const auto &field : fields) {
                if (field.first == handlerTag || field.first == acctKey)
                    acct->insert(field.first, field.second);
            }
            acct->insert(handlerTag, def);
            acct->insert(acctKey, account.attribute(nameAttr));
            for (const auto &field : fields) {
                if (field.first != handlerTag && field.first != acctKey)
                    acct->insert(field.first, field.second);
            }
        }
    }
}

void Config::configAcctNames(QStringList &names)
{
    names.clear();
    const QDomElement root = doc.documentElement();
    for (QDomElement section = root.firstChildElement(); !section.isNull(); section = section.nextSiblingElement()) {
        if (!isAccountSection(section))
            continue;
        for (QDomElement account = section.firstChildElement(); !account.isNull();
             account = account.nextSiblingElement())
            names << account.attribute(nameAttr);
    }
}

void Config::configHandlerDefs(QStringList *defs)
{
    if (!defs)
        return;
    const QDomElement root = doc.documentElement();
    for (QDomElement section = root.firstChildElement(); !section.isNull(); section = section.nextSiblingElement()) {
        if (isAccountSection(section))
            *defs << section.attribute(defAttr);
    }
}

void Config::configHandlerAcctNames(const QString &id, QStringList *names)
{
    if (!names || id.isEmpty())
        return;
    const QString wanted = id.toLower();
    const QDomElement root = doc.documentElement();
    for (QDomElement section = root.firstChildElement(); !section.isNull(); section = section.nextSiblingElement()) {
        if (!isAccountSection(section) || section.attribute(defAttr).toLower() != wanted)
            continue;
        for (QDomElement account = section.firstChildElement(); !account.isNull();
             account = account.nextSiblingElement())
            *names << account.attribute(nameAttr);
    }
}

void Config::configAcctFields(const QString &id, const QString &name, QMultiMap<QString, QString> *fields)
{
    if (!fields || id.isEmpty() || name.isEmpty())
        return;
    const QString wantedId = id.toLower();
    const QString wantedName = name.toLower();

    // Letter case is ignored, but an exact name wins over one that differs
    // only in case (then an exact def over a case-variant one), so one
    // account never reads another's host, login and password.
    QDomElement best;
    int bestScore = -1;
    const QDomElement root = doc.documentElement();
    for (QDomElement section = root.firstChildElement(); !section.isNull() && bestScore < 3;
         section = section.nextSiblingElement()) {
        if (!isAccountSection(section))
            continue;
        const QString def = section.attribute(defAttr);
        if (def.toLower() != wantedId)
            continue;
        for (QDomElement account = section.firstChildElement(); !account.isNull() && bestScore < 3;
             account = account.nextSiblingElement()) {
            if (!account.hasAttribute(nameAttr))
                continue;
            const QString accountName = account.attribute(nameAttr);
            if (accountName.toLower() != wantedName)
                continue;
            const int score = (accountName == name ? 2 : 0) + (def == id ? 1 : 0);
            if (score > bestScore) {
                best = account;
                bestScore = score;
            }
        }
    }
    if (best.isNull())
        return;
    for (QDomElement field = best.firstChildElement(); !field.isNull(); field = field.nextSiblingElement())
        fields->insert(field.tagName(), field.attribute(valueAttr));
}

QString Config::configDbLoc()
{
    const QString initDir = AppProps::text(appProps, "initDir");
    if (admin.value(QStringLiteral("dbLoc")).isEmpty())
        admin.insert(QStringLiteral("dbLoc"), initDir);
    return admin.value(QStringLiteral("dbLoc"));
}
