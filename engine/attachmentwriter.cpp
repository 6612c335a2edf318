#include "attachmentwriter.h"

#include "archivepaths.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

AttachmentWriter::AttachmentWriter(const QString &folder)
    : folder(folder)
{
}

bool AttachmentWriter::save(const QString &name, const QByteArray &content, QString *error)
{
    return writeFile(folder, freeName(name, content), content, error);
}

QString AttachmentWriter::freeName(const QString &name, const QByteArray &content) const
{
    QString candidate = name;
    for (qint64 n = 1; n <= 100; ++n) {
        QFile existing(folder + QLatin1Char('/') + candidate);
        if (!existing.exists())
            return candidate;
        if (existing.size() == content.size() && existing.open(QIODevice::ReadOnly) && existing.readAll() == content)
            return candidate;
        candidate = ArchivePaths::numberedName(name, n);
    }
    return name; // the save reports what is in the way
}

bool AttachmentWriter::writeFile(const QString &folder, const QString &fileName, const QByteArray &content,
                                 QString *error)
{
    // The archive is private to its user: new folders 0700, new files 0600;
    // what exists keeps its mode.
    QString folderError;
    if (!ArchivePaths::makePrivateFolder(folder, &folderError)) {
        if (error)
            *error = folderError;
        return false;
    }
    const QString path = folder + QLatin1Char('/') + fileName;
    const bool existed = QFileInfo::exists(path);
    // QSaveFile writes a temporary file and renames it over the old one
    // only once everything is on disk.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        (!existed && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) ||
        file.write(content) != content.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
