#pragma once

#include "project/Project.h"

#include <QString>
#include <optional>

namespace corvane {

// The pre-flight check of the Cocos import, on a reading of the project: an Xcode project, the
// engine sources, an entry file of the engine and the `game_resources` folder (the given one,
// which is looked at now, or the one the reading found). The result has no platform and no
// engine; it only reads and may run on any thread.
ProjectStructureCheckResult checkCocosImport(const Project& project,
                                             const std::optional<QString>& gameResources = std::nullopt);

} // namespace corvane
