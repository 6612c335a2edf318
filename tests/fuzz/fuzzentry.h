#ifndef FUZZENTRY_H
#define FUZZENTRY_H

#include <QByteArray>

// Feeds arbitrary bytes through everything a fetched message meets: parse,
// store (files and row, into a private archive) and show. Aborts when a
// message would be lost or a file would land outside the archive, or when
// a part decoded in small slices differs from the part stored.
namespace FuzzEntry {
void run(const QByteArray &bytes);
// The first byte picks a transfer encoding, the rest is the text of one
// attachment: decoded at many slice sizes, it must give the same bytes and
// be refused or taken alike. Aborts when it does not.
void slices(const QByteArray &bytes);
}

#endif
