#include "BackupRestorer.h"

#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "project/Project.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

const QString BackupRestorer::kErrorDomain = QStringLiteral("BackupRestore");

namespace {

const QString kRestoreStage = QStringLiteral("RESTORE");

QString absoluteClean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isRealFolder(const QString& path)
{
    return FileOps::isRealDir(path);
}

bool isSameOrInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

QString platformText(const TemplateProjectPlatform& platform)
{
    return platform.isIOS() ? QStringLiteral("iOS - ") + rawValue(platform.engine().value_or(ProjectEngine::cocos))
                            : QStringLiteral("Android");
}

// The "❌" lines of a structure check without their mark: what the folder lacks.
QStringList missingParts(const ProjectStructureCheckResult& result)
{
    QStringList parts;
    const QString mark = QStringLiteral("❌ ");
    for (const QString& line : result.messages)
        if (line.startsWith(mark))
            parts << line.mid(mark.size());
    return parts;
}

DomainError refusal(int code, const QString& text)
{
    return DomainError(BackupRestorer::kErrorDomain, code, text);
}

// A fresh sibling name for the copy in progress.
QString temporarySibling(const QString& project)
{
    const QFileInfo info(project);
    const QString base = info.absolutePath() + QLatin1Char('/') + info.fileName() + QStringLiteral("_restoring_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss"));
    QString candidate = base;
    for (int counter = 2; FileOps::exists(candidate); ++counter)
        candidate = base + QLatin1Char('_') + QString::number(counter);
    return candidate;
}

} // namespace

QString BackupRestorer::setAsidePath(const QString& project, const QDateTime& now)
{
    const QFileInfo info(absoluteClean(project));
    const QString base = info.absolutePath() + QLatin1Char('/') + info.fileName() + QStringLiteral("_before_restore_")
        + now.toLocalTime().toString(QStringLiteral("yyMMddHHmm"));
    QString candidate = base;
    for (int counter = 2; FileOps::exists(candidate); ++counter)
        candidate = base + QLatin1Char('_') + QString::number(counter);
    return candidate;
}

void BackupRestorer::check(const QString& backupPath, const Project& projectReading, bool force)
{
    const QString backup = absoluteClean(backupPath);
    const QString project = absoluteClean(projectReading.root);
    // A link is refused as well: the copy must come from the backup folder itself.
    if (!isRealFolder(backup))
        throw refusal(-1, QStringLiteral("备份目录不存在或不是文件夹：") + backup);
    if (!isRealFolder(project))
        throw refusal(-2, QStringLiteral("工程目录不存在或不是文件夹：") + project);
    const QString backupReal = QFileInfo(backup).canonicalFilePath();
    const QString projectReal = QFileInfo(project).canonicalFilePath();
    if (isSameOrInside(backupReal, projectReal) || isSameOrInside(projectReal, backupReal))
        throw refusal(-3, QStringLiteral("备份目录与工程目录不能相同或互相包含：") + backup);

    const QString projectName = QFileInfo(project).fileName();
    if (!force && !QFileInfo(backup).fileName().startsWith(projectName + QStringLiteral("_backup_"))) {
        throw refusal(-4, QStringLiteral("备份目录名与工程不匹配（应为 ") + projectName + QStringLiteral("_backup_…）：")
                              + QFileInfo(backup).fileName());
    }

    const std::optional<TemplateProjectPlatform>& projectPlatform = projectReading.platform;
    if (!projectPlatform)
        throw refusal(-5, QStringLiteral("无法识别当前工程的类型：") + project);
    // The backup must pass the structure check the pages run, as a project of the same platform
    // and engine: a folder that merely looks like one (engine folders without the Xcode project,
    // a manifest without the SDK library) would replace a working project with a broken one.
    const ProjectStructureCheckResult backupCheck = ProjectReader::read(backup).structure;
    if (!backupCheck.platform) {
        throw refusal(-5, QStringLiteral("备份不是可识别的模板工程：") + missingParts(backupCheck).join(QStringLiteral("；"))
                              + QStringLiteral("（") + backup + QStringLiteral("）"));
    }
    if (!(*backupCheck.platform == *projectPlatform)) {
        throw refusal(-6, QStringLiteral("备份的工程类型（") + platformText(*backupCheck.platform) + QStringLiteral("）与当前工程（")
                              + platformText(*projectPlatform) + QStringLiteral("）不一致"));
    }
    QStringList missing = missingParts(backupCheck);
    // An Android project is built through its own Gradle wrapper; a backup without it could
    // not be exported again.
    if (!projectPlatform->isIOS() && !FileOps::exists(backup + QStringLiteral("/gradlew")))
        missing << QStringLiteral("工程目录中未找到 gradlew");
    if (!missing.isEmpty()) {
        throw refusal(-7, QStringLiteral("备份未通过 ") + platformText(*projectPlatform) + QStringLiteral(" 模板工程校验：")
                              + missing.join(QStringLiteral("；")) + QStringLiteral("（") + backup + QStringLiteral("）"));
    }
}

QString BackupRestorer::restore(const QString& backupPath, const Project& projectReading, bool force, Logger& logger)
{
    const QString backup = absoluteClean(backupPath);
    const QString project = absoluteClean(projectReading.root);
    logger.log(QStringLiteral("开始撤销本次更新"), LogLevel::info, kRestoreStage);
    logger.log(QStringLiteral("备份目录：") + backup, LogLevel::info, kRestoreStage);
    logger.log(QStringLiteral("工程目录：") + project, LogLevel::info, kRestoreStage);

    check(backup, projectReading, force);
    logger.log(QStringLiteral("✅ 备份校验通过"), LogLevel::info, kRestoreStage);

    // 1. The copy goes beside the project first; until it is complete nothing else changes.
    const QString staging = temporarySibling(project);
    logger.log(QStringLiteral("正在复制备份到临时目录：") + staging, LogLevel::info, kRestoreStage);
    try {
        FileOps::copyTree(backup, staging);
    } catch (...) {
        try {
            FileOps::removeAll(staging);
        } catch (const Error&) {
            // The partial copy is only in the way; the error that matters is the copy's.
        }
        throw;
    }
    logger.log(QStringLiteral("备份复制完成"), LogLevel::info, kRestoreStage);

    // 2. The project as it is goes aside, whole, by a rename.
    const QString aside = setAsidePath(project, QDateTime::currentDateTime());
    try {
        FileOps::renameNoReplace(project, aside);
    } catch (...) {
        FileOps::removeAll(staging);
        throw;
    }
    logger.log(QStringLiteral("当前工程已移至：") + aside, LogLevel::info, kRestoreStage);

    // 3. The copy takes the project's place.
    try {
        FileOps::renameNoReplace(staging, project);
    } catch (const Error&) {
        // Put the project back where it was; the copy is not needed any more.
        try {
            FileOps::renameNoReplace(aside, project);
            FileOps::removeAll(staging);
        } catch (const Error&) {
            logger.log(QStringLiteral("⚠️ 工程未能移回原位，现位于：") + aside, LogLevel::warn, kRestoreStage);
        }
        throw;
    }
    logger.log(QStringLiteral("✅ 已从备份恢复工程：") + project, LogLevel::info, kRestoreStage);
    logger.log(QStringLiteral("撤销前的工程保留在：") + aside + QStringLiteral("（不会自动删除，确认无误后可手动删除）"), LogLevel::info,
               kRestoreStage);
    return aside;
}

} // namespace corvane
