/*
 * Helpers shared by the tests: LogCapture registers a sink with MessageSinks for its lifetime and
 * keeps each logged line under a mutex, as messages may come from any thread. makeAppProps fills a
 * fresh object with the program's defaults and points its config and initDir at a folder.
 * canonicalXml rewrites a parsed document with sorted attributes and without whitespace-only text
 * so documents compare as strings, and withDatabase and rowCount open a SQLite file on a
 * connection that is removed afterwards.
 */
#include "testsupport.h"

#include "appdefaults.h"
#include "appprops.h"
#include "messagesinks.h"

#include <QDomElement>
#include <QFile>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QXmlStreamWriter>

// The flag given to MessageSinks::add is true only for Quiet, the output that keeps lines out of
// the test's output.
LogCapture::LogCapture(Output output)
    : sink(MessageSinks::add(
          [this](QtMsgType, const QString &text) {
              QMutexLocker locker(&lock);
              captured << text;
          },
          output == Quiet))
{
}

LogCapture::~LogCapture()
{
    // Removing the sink here stops the lambda, which holds this, from being called once the
    // capture is gone.
    MessageSinks::remove(sink);
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&lock);
    return captured;
}

bool LogCapture::contains(const QString &text) const
{
    // Searches the copy that lines() returns, so the lock is not held while comparing; a match
    // anywhere within a line counts.
    for (const QString &line : lines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker locker(&lock);
    captured.clear();
}

namespace TestSupport {

QObject *makeAppProps(const QString &dir, QObject *parent)
{
    auto *props = new QObject(parent);
    // config and initDir are set after the defaults, so they point into dir whatever the defaults
    // held.
    AppDefaults defaults(props, dir);
    AppProps::set(props, "config", QString(dir + "/config.xml"));
    AppProps::set(props, "initDir", dir);
    return props;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // False when the file does not open or fewer bytes were written; an existing file is truncated
    // first.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

static void writeNode(QXmlStreamWriter &out, const QDomNode &node)
{
    if (node.isElement()) {
        const QDomElement element = node.toElement();
        out.writeStartElement(element.tagName());
        // Attributes go through a QMap so they are written sorted by name, whatever order the DOM
        // holds them in.
        QMap<QString, QString> attributes;
        const QDomNamedNodeMap map = element.attributes();
        for (int i = 0; i < map.count(); ++i)
            attributes.insert(map.item(i).nodeName(), map.item(i).nodeValue());
        for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
            out.writeAttribute(it.key(), it.value());
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
            writeNode(out, child);
        out.writeEndElement();
    } else if (node.isText()) {
        const QString text = node.nodeValue();
        // Whitespace-only text between elements is dropped, so indentation does not change the
        // result; other text keeps its surrounding spaces. Nodes other than elements and text
        // write nothing.
        if (!text.trimmed().isEmpty())
            out.writeCharacters(text);
    }
}

QString canonicalXml(const QDomDocument &doc)
{
    QString result;
    QXmlStreamWriter out(&result);
    writeNode(out, doc.documentElement());
    return result;
}

QString canonicalXml(const QByteArray &xml)
{
    QDomDocument doc;
    // A parse failure gives a fixed marker text in place of an empty result.
    if (!doc.setContent(xml))
        return QStringLiteral("<not well-formed>");
    return canonicalXml(doc);
}

bool withDatabase(const QString &path, const std::function<void(QSqlDatabase &)> &work)
{
    // The connection name includes the path, so different files get separate connections.
    const QString connection = QStringLiteral("test-support-") + path;
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        opened = db.open();
        if (opened)
            work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return opened;
}

qint64 rowCount(const QString &path, const QString &sql)
{
    // Stays -1 when the file does not open, the query fails or it returns no row.
    qint64 rows = -1;
    withDatabase(path, [&](QSqlDatabase &db) {
        QSqlQuery query(sql, db);
        if (query.next())
            rows = query.value(0).toLongLong();
    });
    return rows;
}
}
