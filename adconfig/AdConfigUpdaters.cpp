/*
 * Puts a downloaded package into a project, one updater per platform. Both check the project
 * folder, unpack the package into the shared work folder, choose files from its root and hand them
 * to replaceFiles. A guard removes the work folder however the function leaves. Android writes
 * every package file into "assets", creating that folder if needed. iOS requires an existing "ios"
 * folder, writes only ad configuration file names there, then runs a Ruby script to bring the
 * Xcode project's resource references in line.
 */
#include "AdConfigUpdaters.h"

#include "AdConfigPackage.h"
#include "AdConfigUpdateError.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"

#include <QDir>
#include <QFileInfo>

namespace corvane {

namespace {

const QString kInit = QStringLiteral("INIT");
const QString kUpdaterStage = QStringLiteral("ADZ");
const QString kSync = QStringLiteral("SYNC");

QString childPath(const QString& projectPath, const QString& name)
{
    // cleanPath drops a trailing slash, so "proj/" gives "proj/assets", not "proj//assets".
    return QDir::cleanPath(projectPath) + QLatin1Char('/') + name;
}

// Removes the work folder when the scope ends, whichever way it ends.
struct TemporaryFolderGuard {
    QString folder;
    // removeTemporaryFolderQuietly catches Error, so this destructor does not throw a second
    // exception while a failure is already unwinding.
    ~TemporaryFolderGuard() { AdConfigPackage::removeTemporaryFolderQuietly(folder); }
};

void logFileCount(Logger& logger, qsizetype count)
{
    logger.log(QStringLiteral("广告配置包解压完成，共 ") + QString::number(count) + QStringLiteral(" 个文件"), LogLevel::info, kUpdaterStage);
}

} // namespace

void AndroidAdConfigUpdater::update(const QString& projectPath, const QByteArray& package, Logger& logger)
{
    logger.log(QStringLiteral("开始 Android 广告配置更新"), LogLevel::info, kInit);
    logger.log(QStringLiteral("工程路径：") + projectPath, LogLevel::info, kInit);
    if (!QFileInfo::exists(projectPath))
        throw AdConfigUpdateError::projectNotFound(projectPath);

    const QString assets = childPath(projectPath, QStringLiteral("assets"));
    // Unlike the iOS updater, a missing target folder is created here rather than treated as an
    // error.
    if (!QFileInfo(assets).isDir())
        FileOps::makePath(assets);

    logger.log(QStringLiteral("开始解压广告配置包"), LogLevel::info, kUpdaterStage);
    // Declared before unpackPackage, so a failed unzip or a bad archive structure still removes
    // the half-filled work folder.
    TemporaryFolderGuard guard{AdConfigPackage::temporaryFolder(projectPath)};
    const QString root = AdConfigPackage::unpackPackage(projectPath, package);

    // Android takes every file of the package, whatever its name.
    const QStringList files = AdConfigPackage::packageFiles(root);
    // A package root holding only folders or links ends here, before replaceFiles deletes anything
    // from assets.
    if (files.isEmpty())
        throw AdConfigUpdateError::invalidArchiveStructure();
    logFileCount(logger, files.size());

    logger.log(QStringLiteral("开始同步 Android 广告配置文件"), LogLevel::info, kSync);
    // The returned names are not needed on Android, since no later step uses them.
    AdConfigPackage::replaceFiles(assets, QStringLiteral("assets"), files, logger);
    logger.log(QStringLiteral("🎉🎉🎉 Android 广告配置更新完成 🎉🎉🎉"), LogLevel::info, QStringLiteral("DONE"));
}

void IOSAdConfigUpdater::update(const QString& projectPath, const QByteArray& package, Logger& logger)
{
    logger.log(QStringLiteral("开始 iOS 广告配置更新"), LogLevel::info, kInit);
    logger.log(QStringLiteral("工程路径：") + projectPath, LogLevel::info, kInit);
    if (!QFileInfo::exists(projectPath))
        throw AdConfigUpdateError::projectNotFound(projectPath);

    const QString ios = childPath(projectPath, QStringLiteral("ios"));
    if (!QFileInfo(ios).isDir())
        throw AdConfigUpdateError::missingIOSDirectory(ios);

    logger.log(QStringLiteral("开始解压广告配置包"), LogLevel::info, kUpdaterStage);
    TemporaryFolderGuard guard{AdConfigPackage::temporaryFolder(projectPath)};
    const QString root = AdConfigPackage::unpackPackage(projectPath, package);

    // The iOS folder holds the game's own sources too: only ad configuration files go there.
    QStringList files;
    for (const QString& file : AdConfigPackage::packageFiles(root))
        if (AdConfigPackage::isAdConfigFileName(QFileInfo(file).fileName()))
            files << file;
    // A package with files but none matching isAdConfigFileName (only "readme.txt", say) fails
    // here, before any file in ios is touched.
    if (files.isEmpty())
        throw AdConfigUpdateError::invalidArchiveStructure();
    logFileCount(logger, files.size());

    logger.log(QStringLiteral("开始同步 iOS 广告配置文件"), LogLevel::info, kSync);
    // The names come back in the sorted order of packageFiles and are passed on to the script in
    // that order.
    const QStringList written = AdConfigPackage::replaceFiles(ios, QStringLiteral("ios"), files, logger);

    logger.log(QStringLiteral("开始同步 Xcode 资源引用"), LogLevel::info, QStringLiteral("XCODEPROJ"));
    const QString script = Settings::current().scriptPath(QStringLiteral("sync_ios_ad_config_resources"));
    // Checked only after the files are replaced, so a missing script leaves the new configuration
    // in place with the Xcode references unsynced.
    if (!QFileInfo(script).isFile())
        throw AdConfigUpdateError::missingSyncScript();
    // The script gets the absolute project path first, then each written name, e.g. "/work/proj",
    // "1001.json", "app.json".
    ScriptRunner::run(ScriptExecutable::ruby, script, QStringList{QFileInfo(projectPath).absoluteFilePath()} + written,
                      &logger, QStringLiteral("XCODEPROJ"), true);
    logger.log(QStringLiteral("🎉🎉🎉 iOS 广告配置更新完成 🎉🎉🎉"), LogLevel::info, QStringLiteral("DONE"));
}

} // namespace corvane
