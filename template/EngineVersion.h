#pragma once

#include <QString>
#include <optional>

namespace corvane {

// Comparing the engine version a project uses with the one a template was built for.
namespace EngineVersion {

// True when the two versions agree: equal texts, or, split at ".", no differing pair over the
// shorter list where neither part is "x" (so 3.x.x matches 3.8.2, and 3.8 matches 3.8.2).
bool matches(const QString& local, const QString& other);

// The template's Unity version in the project's "2021.3.45f1" form. Compact forms such as
// "2021345f1" are ambiguous; of the readings, the local version wins when it is one of them.
std::optional<QString> normalizeUnityTemplateVersion(const QString& templateVersion, const QString& localVersion);

// The template's Cocos version as "3.8.2" ("cocos-382" -> 3.8.2, "38" -> 3.8.x).
std::optional<QString> normalizeCocosTemplateVersion(const QString& templateVersion);

} // namespace EngineVersion

} // namespace corvane
