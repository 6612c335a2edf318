#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QDomDocument>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// Captures every line that goes through Qt's message functions.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
    static LogCapture *current;
    QtMessageHandler previous;
    mutable QMutex lock;
    QStringList captured;
};

namespace TestSupport {
// A settings object filled with the defaults, "config" pointed into dir.
QObject *makeAppProps(const QString &dir, QObject *parent = nullptr);
QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);
// Parsed XML with attributes sorted, so documents compare whatever order
// Qt wrote the attributes in.
QString canonicalXml(const QByteArray &xml);
QString canonicalXml(const QDomDocument &doc);
}

#endif
