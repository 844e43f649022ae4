#pragma once

#include "project/ProjectStructureCheck.h"

#include <QString>
#include <optional>

namespace corvane {

// The pre-flight check of the Cocos import: an Xcode project, the engine sources, an entry file
// of the engine and the `game_resources` folder (the given one, or the one locateGameResources
// finds). The result has no platform and no engine; it only reads and may run on any thread.
ProjectStructureCheckResult checkCocosImport(const QString& root,
                                             const std::optional<QString>& gameResources = std::nullopt);

} // namespace corvane
