#ifndef SMALLMAIL_H
#define SMALLMAIL_H

#include <QByteArray>
#include <QString>

class QRandomGenerator;

// Ordinary text mail as people receive most of it, 2-8 KB a message with
// CRLF line ends: the header of a real delivery (Received lines, DKIM and
// authentication results on most, list fields on list mail), mostly plain
// text, about a third multipart/alternative with an HTML copy, some replies
// quoting the message before, UTF-8 and encoded words now and then, and
// rarely a small attachment. Message n of a mailbox is unique (its
// Message-ID); the mailbox's name picks list mail ("Lists/...": all of it).
QByteArray smallMail(QRandomGenerator &random, int n, const QString &mailbox);

#endif
