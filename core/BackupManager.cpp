#include "BackupManager.h"

#include "FileOps.h"

#include <QDir>
#include <QFileInfo>

namespace corvane {

QString BackupManager::backupPath(const QString& projectDir, const QDateTime& now)
{
    const QFileInfo project(QDir::cleanPath(QFileInfo(projectDir).absoluteFilePath()));
    const QString base = project.absolutePath() + QLatin1Char('/') + project.fileName() + QStringLiteral("_backup_")
        + now.toLocalTime().toString(QStringLiteral("yyMMddHHmm"));
    // Every suffix counts up from the base name, so names never grow "_1_1".
    QString candidate = base;
    for (int counter = 1; FileOps::exists(candidate); ++counter)
        candidate = base + QLatin1Char('_') + QString::number(counter);
    return candidate;
}

QString BackupManager::createBackup(const QString& projectDir)
{
    return createBackup(projectDir, QDateTime::currentDateTime());
}

QString BackupManager::createBackup(const QString& projectDir, const QDateTime& now)
{
    const QString destination = backupPath(projectDir, now);
    FileOps::copyTree(QDir::cleanPath(QFileInfo(projectDir).absoluteFilePath()), destination);
    return destination;
}

} // namespace corvane
