#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QDomDocument>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// Captures every line that goes through Qt's message functions while it
// lives, from any thread. Captures nest and compose with WarningTrap. A
// quiet capture keeps the lines from the test's output.
class LogCapture
{
public:
    enum Output { Quiet, PassOn };
    explicit LogCapture(Output output = Quiet);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    QStringList lines() const;
    bool contains(const QString &text) const;
    void clear();

private:
    mutable QMutex lock;
    QStringList captured;
    int sink;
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
