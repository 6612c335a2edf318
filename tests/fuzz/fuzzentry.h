#ifndef FUZZENTRY_H
#define FUZZENTRY_H

#include <QByteArray>

// Feeds arbitrary bytes through everything a fetched message meets: parse,
// store (files and row, into a private archive) and show. Aborts when a
// message would be lost or a file would land outside the archive.
namespace FuzzEntry {
void run(const QByteArray &bytes);
}

#endif
