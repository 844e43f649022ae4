/*
 * Builds the Cocos import pre-flight result from a project reading. Each requirement adds either a
 * ✅ line or a ❌ line paired with an Issue, and a closing verdict line always comes last. Validity
 * is simply the absence of issues.
 */
#include "cocos/CocosImportCheck.h"

#include "project/ProjectFiles.h"

namespace corvane {

using Issue = ProjectStructureCheckResult::Issue;

ProjectStructureCheckResult checkCocosImport(const Project& project, const std::optional<QString>& gameResources)
{
    ProjectStructureCheckResult result;
    // Keeps each failure's message and its Issue appended together, so issues holds one item per ❌
    // line.
    auto fail = [&result](const QString& line, Issue issue) {
        result.messages.append(line);
        result.issues.append(issue);
    };

    const ProjectMarkers& markers = project.markers;
    if (markers.hasXcodeProject())
        result.messages.append(QStringLiteral("✅ 已检测到 Xcode 工程文件（.xcodeproj）"));
    else
        fail(QStringLiteral("❌ 未检测到 Xcode 工程文件（.xcodeproj）"), Issue::missingXcodeproj);

    if (!markers.cocosLibraries)
        fail(QStringLiteral("❌ 缺少 Cocos 引擎库源：CocosLibraries"), Issue::missingClasses);

    // An AppDelegate.mm decides the generation but is not an entry the import can work with.
    const bool hasGame = markers.gameCpp;
    const bool hasAppDelegate = markers.appDelegateCpp;
    // Game.cpp is named when both entries exist; AppDelegate.cpp is shown only when Game.cpp is
    // absent.
    if (hasGame || hasAppDelegate)
        result.messages.append(QStringLiteral("✅ 已检测到 Cocos 启动入口（")
                               + (hasGame ? QStringLiteral("Game.cpp") : QStringLiteral("AppDelegate.cpp"))
                               + QStringLiteral("）"));
    else
        fail(QStringLiteral("❌ 未检测到 Cocos 启动入口（Game.cpp / AppDelegate.cpp）"), Issue::missingCocosEntry);

    // A given game_resources path is looked at on disk now; without one, the flag recorded when
    // the project was read decides.
    const bool resourcesFound = gameResources ? projectfiles::exists(*gameResources) : project.cocos.gameResourcesExists;
    if (resourcesFound)
        result.messages.append(QStringLiteral("✅ 已检测到 game_resources"));
    else
        fail(QStringLiteral("❌  未检测到 game_resources，请将 game_resources 放在工程根目录"),
             Issue::missingGameResources);

    // Valid exactly when fail() never ran; e.g. only a missing game_resources gives one issue,
    // isValid false and the ⛔ line last.
    result.isValid = result.issues.isEmpty();
    result.messages.append(result.isValid ? QStringLiteral("🎯 满足 Cocos 解密前置条件，可执行")
                                          : QStringLiteral("⛔ 不满足 Cocos 解密条件，请修复以上问题"));
    return result;
}

} // namespace corvane
