#ifndef ATTACHMENTWRITER_H
#define ATTACHMENTWRITER_H

#include <QByteArray>
#include <QString>

// Writes the attachment and inline files of one stored message into its
// folder (ArchivePaths::messageFolder) under names that ArchivePaths made
// safe. Each part comes as its decoded bytes, decoded once by the caller.
// A file is either complete on disk or not there: never a partial one.
class AttachmentWriter
{
public:
    explicit AttachmentWriter(const QString &folder);

    // Saves content as name or, when a file of that name holds other bytes
    // (another message with the same key), under the first free numbered
    // name beside it; the same part stored again replaces its own file.
    // False, with *error telling why, when nothing was saved.
    bool save(const QString &name, const QByteArray &content, QString *error);

    // Writes folder/fileName, creating the folder and replacing a file of
    // that name; a failure leaves no partial file. Folders and files it
    // makes are its user's alone (0700, 0600).
    static bool writeFile(const QString &folder, const QString &fileName, const QByteArray &content, QString *error);

private:
    QString freeName(const QString &name, const QByteArray &content) const;

    QString folder;
};

#endif
