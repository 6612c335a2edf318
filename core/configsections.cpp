/*
 * Moves account types, accounts and alarm schedules between the Config's XML document and the
 * program's lists. Readers walk the root's direct children and pick sections by tag. A "handler"
 * element with a "def" holds accounts, one child per account with a "name" attribute, and each
 * field is a child whose "value" attribute holds the text. An "alarms" element holds one "alarm"
 * per schedule. Both writers first remove all root children of their tag, then append fresh
 * sections at the end of the root.
 */
#include "config.h"

#include "acctdetails.h"
#include "alarm.h"
#include "displaytext.h"
#include "handlerdef.h"

#include <QDomElement>
#include <QRegularExpression>
#include <QVector>

#include <climits>

namespace {
// Tag and attribute names shared by the readers and writers below, so both sides use the same
// stored layout.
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
        // The next match is taken before the removal: a removed node is detached and has no
        // siblings, so reading them afterwards would end the loop after the first match.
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
    // The first character is a letter, underscore or colon, and the rest are letters, digits,
    // dots, underscores, colons or hyphens. So "host" and "x-port" pass, while "2fa" and "user
    // name" fail. The pattern is compiled once, on first use.
    static const QRegularExpression name(QStringLiteral("^[\\p{L}_:][\\p{L}\\p{N}._:-]*$"));
    return name.match(key).hasMatch();
}

QDomElement valueElement(QDomDocument &doc, const QString &tag, const QString &value)
{
    // The value goes into the "value" attribute, so tag "minutes" and value "15" give <minutes
    // value="15"/>; every reader here takes values from that attribute.
    QDomElement element = doc.createElement(tag);
    element.setAttribute(valueAttr, value);
    return element;
}

int readInt32(const QString &text)
{
    // No success flag is read, so text that is not a base-10 int, such as "abc" or a number too
    // large for 32 bits, reads as 0.
    return text.toInt(nullptr, 10);
}

bool isInt32Within(const QString &text, int low, int high)
{
    bool ok = false;
    // Both bounds are inclusive and the base is fixed at 10, so "0x10" fails rather than reading
    // as 16.
    const int value = text.toInt(&ok, 10);
    return ok && value >= low && value <= high;
}

// Whether a stored schedule value reads as what this program writes; an
// empty date or weekday list is what an unset one is written as.
bool understood(const QString &tag, const QString &value)
{
    if (tag == QLatin1String("minutes"))
        return isInt32Within(value, 1, INT_MAX);
    // Six digits of hours, minutes and seconds, e.g. "073000" for 07:30:00, the form
    // configWriteAlarms writes.
    if (tag == QLatin1String("tod"))
        return value.isEmpty() || QTime::fromString(value, QStringLiteral("hhmmss")).isValid();
    if (tag == QLatin1String("days")) {
        if (value.isEmpty())
            return true;
        // Each comma-separated part must be a weekday from 1 to 7. Empty parts are kept by split,
        // so "1,,3" fails on its middle part.
        for (const QString &day : value.split(QLatin1Char(','))) {
            if (!isInt32Within(day, 1, 7))
                return false;
        }
        return true;
    }
    if (tag == QLatin1String("dom"))
        return isInt32Within(value, 1, 31);
    if (tag == QLatin1String("date"))
        return value.isEmpty() || QDate::fromString(value, QStringLiteral("MMddyyyy")).isValid();
    if (tag == QLatin1String("enabled"))
        return value.toLower() == QLatin1String("true") || value.toLower() == QLatin1String("false");
    return true;
}
}

// Appends one HandlerDef per "handler" element of the root, with or without a def, and does not
// clear the list first. Each child element of a section is one field: its tag goes to fieldKeys
// and its six attributes to the map at the same index of fieldMaps. A missing attribute is stored
// as an empty string.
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

// Replaces all "alarms" elements of the root with one new section appended last. A null list
// writes an empty section, and null entries are skipped.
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
            // An invalid time is written as an empty value, which understood accepts and the
            // reader turns back into an invalid QTime.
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

// Clears the list, then builds one Alarm for each child with an "id" attribute, in every "alarms"
// section, so alarms from several sections end up in the one list.
void Config::configReadAlarms(QList<Alarm *> *alarmList)
{
    if (!alarmList)
        return;
    alarmList->clear();
    QStringList known;
    // These are the account names already stored in this document, so the accounts must be in the
    // document before this runs, or every alarm loses its accounts.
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
            const QString id = entry.attribute(QStringLiteral("id"));
            // A value that does not read is told, then read as before.
            auto notUnderstood = [this, &id](const QString &field, const QString &value) {
                log(QtWarningMsg, tr("Schedule %1: the stored %2 \"%3\" is not understood")
                                      .arg(DisplayText::printable(id), field, DisplayText::printable(value)));
            };
            // The range is the whole int range, so this flags only text that is not a base-10 int;
            // such an id is still set, as 0.
            if (!isInt32Within(id, INT_MIN, INT_MAX))
                notUnderstood(QStringLiteral("id"), id);
            alarm->alarmSetId(readInt32(id));
            for (QDomElement field = entry.firstChildElement(); !field.isNull(); field = field.nextSiblingElement()) {
                const QString tag = field.tagName();
                const QString value = field.attribute(valueAttr);
                // A value that fails its check is logged and then applied anyway; a tag with no
                // branch below is ignored.
                if (!understood(tag, value))
                    notUnderstood(tag, value);
                if (tag == acctKey) {
                    // Empty parts are kept and then dropped by the filter, unless some account has
                    // an empty name. For example, stored "home,,work" with only "home" known gives
                    // {"home"}.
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
                    // A Weekly schedule without days stores an empty value:
                    // no day, not one day "".
                    if (!value.isEmpty())
                        alarm->alarmAddDays(value.split(QLatin1Char(','), Qt::KeepEmptyParts));
                } else if (tag == QLatin1String("dom")) {
                    alarm->alarmSetDom(readInt32(value));
                } else if (tag == QLatin1String("date")) {
                    alarm->alarmSetDate(QDate::fromString(value, QStringLiteral("MMddyyyy")));
                } else if (tag == QLatin1String("enabled")) {
                    // Only "true", in any letter case, enables the alarm; any other text,
                    // including an empty one, disables it.
                    alarm->alarmSetEnabled(value.toLower() == QLatin1String("true") ? 1 : 0);
                }
            }
        }
    }
}

// Keeps only names found in known, with letter case compared exactly, so "Home" goes when only
// "home" is known. The loop walks a copy because names shrinks as it goes. Each pass removes one
// occurrence, so every repeat of an unknown name goes too.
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

// Writes one section per non-null definition, in list order and even when it has no accounts. Then
// it writes one section per group of accounts whose def matches no definition.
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
            // With definitions "Imap" and "imap", an account of "imap" goes to the second
            // definition. An account of "IMAP" goes to the first, since the case-insensitive pass
            // takes the first match in list order.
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
            // The first spelling met names the group's section: accounts of "Pop" and then "POP"
            // share one section whose def is "Pop".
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
        // The account name is written as the name attribute, not as a field. A key that is not an
        // XML name is left out along with its values.
        for (const QString &key : *defs.at(i)->fieldKeys) {
            if (key != acctKey && !keys.contains(key) && isElementName(key))
                keys << key;
        }
        for (AcctDetails *acct : known.at(i)) {
            QDomElement account = doc.createElement(acctKey);
            account.setAttribute(nameAttr, acct->value(acctKey));
            // All values of a key are joined with commas into one element; a key the account lacks
            // still gets an element with an empty value.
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
            // The handler is already the section's def and the name is its attribute, so neither
            // is written again as a field.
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

// Appends one AcctDetails per child element of every account section, whatever the child's tag,
// without clearing the list first.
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
            // The remaining fields follow in file order; a child with no "value" attribute is
            // inserted with an empty value.
            for (const auto &field : fields) {
                if (field.first != handlerTag && field.first != acctKey)
                    acct->insert(field.first, field.second);
            }
        }
    }
}

// Lists names in document order. Repeats are kept, and an account with no name attribute gives an
// empty string.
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

// Appends without clearing first, so a def stored in two sections appears twice.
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

// Sections whose def equals id in any letter case all contribute, so both "IMAP" and "imap"
// sections add their names.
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
            // An exact name counts 2 and an exact def counts 1, so a score of 3 matches both
            // exactly and ends both loops. For def "imap" and name "Home", "Home" under "IMAP"
            // scores 2 and beats "home" under "imap", which scores 1. On a tie the earlier account
            // stays.
            const int score = (accountName == name ? 2 : 0) + (def == id ? 1 : 0);
            if (score > bestScore) {
                best = account;
                bestScore = score;
            }
        }
    }
    if (best.isNull())
        return;
    // The found account's fields are added to whatever fields already holds; if no account is
    // found, fields is left unchanged.
    for (QDomElement field = best.firstChildElement(); !field.isNull(); field = field.nextSiblingElement())
        fields->insert(field.tagName(), field.attribute(valueAttr));
}
