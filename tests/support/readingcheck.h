#ifndef READINGCHECK_H
#define READINGCHECK_H

#include <QByteArray>
#include <QString>

// A message read both ways MailMessage reads one (the scan where it may,
// the whole tree) must give the same values: every one a stored row and
// its files are made of, the shown body too.
namespace ReadingCheck {
// The first value the two readings of bytes disagree on, with both sides;
// empty when they agree on all.
QString differences(const QByteArray &bytes);
}

#endif
