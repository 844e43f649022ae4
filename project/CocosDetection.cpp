/*
 * Maps the two Cocos engine generations to the texts, script names and arguments the import uses,
 * and inspects a project root to guess its generation and find its game_resources folder. Every
 * decision here is a file-existence test; no file is opened or read.
 */
#include "project/CocosDetection.h"

#include "project/ProjectFiles.h"

namespace corvane {

using projectfiles::exists;
using projectfiles::join;

QString rawValue(CocosEngineVersion version)
{
    return version == CocosEngineVersion::v2x ? QStringLiteral("2.x.x") : QStringLiteral("3.x.x");
}

QString decryptCodeScriptName(CocosEngineVersion version)
{
    return version == CocosEngineVersion::v2x ? QStringLiteral("cocos_inject_decrypt_code_v2")
                                              : QStringLiteral("cocos_inject_decrypt_code_v3");
}

QString generationArgument(CocosEngineVersion version)
{
    return version == CocosEngineVersion::v2x ? QStringLiteral("v2x") : QStringLiteral("v3x");
}

CocosEngineVersion detectCocosEngineVersion(const QString& root)
{
    // Game.cpp is tested before the AppDelegate files, so a root holding both is taken for 3.x.
    if (exists(join(root, QStringLiteral("Classes/Game.cpp"))))
        return CocosEngineVersion::v3x;
    if (exists(join(root, QStringLiteral("Classes/AppDelegate.mm"))))
        return CocosEngineVersion::v2x;
    if (exists(join(root, QStringLiteral("Classes/AppDelegate.cpp"))))
        return CocosEngineVersion::v2x;
    return CocosEngineVersion::v3x;
}

QString locateGameResources(const QString& root)
{
    const QString atRoot = join(root, QStringLiteral("game_resources"));
    if (exists(atRoot))
        return atRoot;
    const QString inResources = join(root, QStringLiteral("Resources/game_resources"));
    if (exists(inResources))
        return inResources;
    // Neither folder exists, yet a path is still returned; readCocosDecryptionTarget tests it
    // again to tell this case apart.
    return atRoot;
}

} // namespace corvane
