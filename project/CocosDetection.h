#pragma once

#include <QString>

namespace corvane {

// The Cocos engine generations that the encrypted-resources import distinguishes.
enum class CocosEngineVersion {
    v2x,
    v3x,
};

// "2.x.x" / "3.x.x": the text used in messages and as the version placeholder.
QString rawValue(CocosEngineVersion version);
// The project-editing script that injects the matching decryption source.
QString decryptCodeScriptName(CocosEngineVersion version);
// "v2x" / "v3x": the generation argument handed to the library integration step.
QString generationArgument(CocosEngineVersion version);

// Decides the generation from the project's entry files: Classes/Game.cpp means 3.x, an
// AppDelegate (.mm, then .cpp) means 2.x, and no entry file at all falls back to 3.x.
CocosEngineVersion detectCocosEngineVersion(const QString& root);

// The project's game_resources folder: the one at the root, else the one inside Resources, else
// the root's (not yet existing) game_resources path.
QString locateGameResources(const QString& root);

} // namespace corvane
