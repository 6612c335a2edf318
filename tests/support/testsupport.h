#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QDomDocument>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QSqlDatabase;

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
// Runs work on the SQLite file at path, opened on a connection of its own
// that is gone afterwards; false when the file did not open.
bool withDatabase(const QString &path, const std::function<void(QSqlDatabase &)> &work);
// The first column of the first row of sql; -1 when it could not be read.
qint64 rowCount(const QString &path, const QString &sql = QStringLiteral("SELECT COUNT(*) FROM data"));
}

#endif
