#include "attachmentwriter.h"

#include "archivepaths.h"

#include <QDir>
#include <QFile>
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
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create folder %1").arg(folder);
        return false;
    }
    const QString path = folder + QLatin1Char('/') + fileName;
    // QSaveFile writes a temporary file and renames it over the old one
    // only once everything is on disk.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
