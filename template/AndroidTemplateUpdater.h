#pragma once

#include "core/Cancellation.h"
#include "core/Downloader.h"
#include "core/Settings.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace corvane {

class Logger;
class SyncPlan;

// Brings an Android template project (AndroidManifest.xml and libs/SDK-release.aar at its root)
// up to the latest SDK template: backs the project up, remembers the game's asset-pack
// configuration, downloads and unpacks the template into ".template_updater_tmp" beside the
// project, copies the template's top-level entries over the project (old numeric ad
// configuration files go, the game's own engine libraries stay), and puts the asset-pack
// configuration back into build.gradle and settings.gradle.
//
// Errors of its own carry the domain "AndroidTemplateUpdater" (-1, -2, -4 … -7); backup, download
// and file-system errors pass through unchanged. The work folder is left for the caller's
// finishing step to remove.
class AndroidTemplateUpdater {
public:
    explicit AndroidTemplateUpdater(Downloader& downloader, ToolPaths tools = Settings::current().tools);

    // Blocks the calling (worker) thread until the update has finished or failed. Returns the
    // backup folder made before the first change.
    QString run(const QString& projectRoot, const QUrl& templateUrl, Logger& logger,
             const CancelToken& cancel = CancelToken());

    // The asset-pack block found in a build.gradle text and the module names listed in it.
    struct AssetPacks {
        QString block;
        QStringList modules;
    };
    static std::optional<AssetPacks> detectAssetPacks(const QString& buildGradle);
    // Every quoted Gradle path (':name') in `text`, in order.
    static QStringList extractModules(const QString& text);
    // `block` without blank lines and common indentation, each line prefixed with `indent`,
    // joined and ended with `lineBreak`.
    static QString reindent(const QString& block, const QString& indent, const QString& lineBreak);
    // build.gradle text with the block put back above the "/**android**/" marker line or below the
    // "android {" line; nothing when the text has neither.
    static std::optional<QString> restoreAssetPacks(const QString& buildGradle, const QString& block);
    // The modules that settings.gradle must include (":app" first, then the packs) but does not.
    static QStringList missingIncludes(const QString& settingsGradle, const QStringList& packModules);
    static QString appendIncludes(const QString& settingsGradle, const QStringList& missing);

    // "android_sdk.<ext>" for a template address.
    static QString archiveFileName(const QUrl& url);
    // The work folder itself when it holds AndroidManifest.xml, else its first such subfolder.
    static std::optional<QString> findTemplateRoot(const QString& workFolder);

    // The synchronisation of the template's top-level entries and the asset-pack restoration as a
    // plan, made against the project as it is without changing it, and the plan carried out (which
    // first refuses folders that are links leading out of the project).
    static SyncPlan planSynchronisation(const QString& templateRoot, const QString& projectRoot,
                                        const std::optional<AssetPacks>& packs);
    static void execute(const SyncPlan& plan, Logger& logger);
    // The first folder the sync would write into (or through) that is a link leading out of the
    // project, a link to no folder included; nothing when every such link stays inside.
    static std::optional<QString> linkedFolderLeavingProject(const QString& templateRoot, const QString& projectRoot);
    // Throws the refusal when there is such a link.
    static void refuseLinkedFolders(const QString& templateRoot, const QString& projectRoot);
    // The asset-pack block of the project's build.gradle (read as strict UTF-8), if any.
    static std::optional<AssetPacks> readAssetPacks(const QString& projectRoot);

    // Downloads and unpacks the template into `workFolder` (replaced by an empty one first);
    // returns the template root.
    QString downloadAndUnpack(const QString& workFolder, const QUrl& url, Logger& logger, const CancelToken& cancel);

private:
    static void planBuildGradleRestore(const QString& block, SyncPlan& plan);
    static void planSettingsIncludes(const QStringList& modules, SyncPlan& plan);

    Downloader& m_downloader;
    ToolPaths m_tools;
};

} // namespace corvane
