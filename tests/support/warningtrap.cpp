/*
 * WarningTrap registers a sink with MessageSinks that keeps each logged line starting with one of
 * its prefixes, under a mutex since lines can come from any thread. checked counts the caught
 * lines already reported: check() fails the test for those after it and advances the count, and
 * the destructor reports whatever is left, so each line fails once.
 */
#include "warningtrap.h"

#include "messagesinks.h"

#include <QMutexLocker>
#include <QtTest>

#include <cstdio>

WarningTrap::WarningTrap()
    : WarningTrap(QStringList{QStringLiteral("QMetaObject::connectSlotsByName: No matching signal"),
                              QStringLiteral("QObject::connect:"), QStringLiteral("QObject::connect(")})
{
}

// The sink is added with false, the flag LogCapture passes for PassOn, so trapped lines still
// reach the test's output.
WarningTrap::WarningTrap(const QStringList &prefixes)
    : prefixes(prefixes)
    , sink(MessageSinks::add(
          [this](QtMsgType, const QString &text) {
              for (const QString &prefix : qAsConst(this->prefixes)) {
                  if (text.startsWith(prefix)) {
                      // The lock is taken only for a matching line; prefixes is not changed after
                      // construction.
                      QMutexLocker locker(&lock);
                      caught << text;
                      return;
                  }
              }
          },
          false))
{
}

WarningTrap::~WarningTrap()
{
    // The sink is removed first, so no line arrives while the rest is reported.
    MessageSinks::remove(sink);
    QMutexLocker locker(&lock);
    if (checked == caught.size())
        return;
    const QString text = QStringLiteral("Qt refused a connection:\n") + caught.mid(checked).join(QLatin1Char('\n'));
    locker.unlock();
    // Outside a test function there is nothing to fail: say it at least.
    if (QTest::currentTestFunction())
        QTest::qVerify(false, "no connection refused", qPrintable(text), __FILE__, __LINE__);
    else
        std::fprintf(stderr, "WarningTrap: %s\n", qPrintable(text));
}

QStringList WarningTrap::lines() const
{
    QMutexLocker locker(&lock);
    return caught;
}

bool WarningTrap::check()
{
    QMutexLocker locker(&lock);
    const QStringList fresh = caught.mid(checked);
    // Marking the fresh lines checked before failing keeps the destructor from reporting them
    // again.
    checked = caught.size();
    locker.unlock();
    if (fresh.isEmpty())
        return true;
    // qVerify rather than qFail: it honours QEXPECT_FAIL.
    QTest::qVerify(false, "no connection refused",
                   qPrintable(QStringLiteral("Qt refused a connection:\n") + fresh.join(QLatin1Char('\n'))), __FILE__,
                   __LINE__);
    return false;
}
