#include "BackupManager.h"

#include "Error.h"
#include "SystemErrorText.h"
#include "FileOps.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace corvane {

namespace {

const QString kWorkingInfix = QStringLiteral("_backingup_");

QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// "<parent>/<name>_backingup_<yyMMddHHmmss>_<pid>", unique among its siblings.
QString workingPath(const QFileInfo& project, const QDateTime& now)
{
    const QString base = project.absolutePath() + QLatin1Char('/') + project.fileName() + kWorkingInfix
        + now.toLocalTime().toString(QStringLiteral("yyMMddHHmmss")) + QLatin1Char('_') + QString::number(::getpid());
    QString candidate = base;
    for (int counter = 2; FileOps::exists(candidate); ++counter)
        candidate = base + QLatin1Char('.') + QString::number(counter);
    return candidate;
}

// Removes the working copies of earlier backups of this project whose process has ended (killed
// or crashed while copying). A copy of a process that still runs is left alone.
void removeAbandonedCopies(const QFileInfo& project)
{
    const QDir parent(project.absolutePath());
    const QStringList names =
        parent.entryList({project.fileName() + kWorkingInfix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    static const QRegularExpression pidPattern(QStringLiteral("^\\d{12}_(\\d+)(?:\\.\\d+)?$"));
    for (const QString& name : names) {
        const QRegularExpressionMatch match = pidPattern.match(name.mid(project.fileName().size() + kWorkingInfix.size()));
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const pid_t pid = pid_t(match.captured(1).toLongLong(&ok));
        if (!ok || pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        try {
            FileOps::removeAll(parent.filePath(name));
        } catch (const Error&) {
            // Only in the way; the backup to make matters more.
        }
    }
}

} // namespace

QString BackupManager::backupPath(const QString& projectDir, const QDateTime& now)
{
    const QFileInfo project(cleanAbsolute(projectDir));
    const QString base = project.absolutePath() + QLatin1Char('/') + project.fileName() + QStringLiteral("_backup_")
        + now.toLocalTime().toString(QStringLiteral("yyMMddHHmm"));
    // Every suffix counts up from the base name, so names never grow "_1_1".
    QString candidate = base;
    for (int counter = 1; FileOps::exists(candidate); ++counter)
        candidate = base + QLatin1Char('_') + QString::number(counter);
    return candidate;
}

bool BackupManager::isWorkingCopyName(const QString& projectName, const QString& folderName)
{
    return folderName.startsWith(projectName + kWorkingInfix);
}

QString BackupManager::createBackup(const QString& projectDir)
{
    return createBackup(projectDir, QDateTime::currentDateTime());
}

QString BackupManager::createBackup(const QString& projectDir, const QDateTime& now)
{
    const QFileInfo project(cleanAbsolute(projectDir));
    removeAbandonedCopies(project);

    const QString working = workingPath(project, now);
    try {
        FileOps::copyTree(project.absoluteFilePath(), working);
    } catch (const Error&) {
        try {
            FileOps::removeAll(working);
        } catch (const Error&) {
            // The copy's own error is the one to report.
        }
        throw;
    }

    // Renamed into the first free name; a name taken in between (another backup in the same
    // minute) moves on to the next one instead of replacing it.
    for (int attempt = 0;; ++attempt) {
        const QString destination = backupPath(project.absoluteFilePath(), now);
        try {
            FileOps::renameNoReplace(working, destination);
            return destination;
        } catch (const Error&) {
            if (attempt < 100 && FileOps::exists(destination) && FileOps::exists(working))
                continue;
            try {
                FileOps::removeAll(working);
            } catch (const Error&) {
                // The rename's own error is the one to report.
            }
            throw;
        }
    }
}

} // namespace corvane
