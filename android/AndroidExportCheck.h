#pragma once

#include "project/AndroidManifestFacts.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace corvane {

class AndroidEnvironmentProvisioner;
class Project;

// The pre-flight check of the Android export: whether the project can be built and which build
// tools are ready or will be downloaded. It only reads and may run on any thread.
struct AndroidExportStructureCheckResult {
    bool isValid = false;
    QStringList messages;

    bool operator==(const AndroidExportStructureCheckResult&) const = default;
};

// Seven lines (gradlew, build file, JDK, Gradle, SDK, types, verdict), or the single "❌" line when
// no type is chosen. `probes` answers the three tool lines (default: the user's real places).
AndroidExportStructureCheckResult checkAndroidExportStructure(const Project& project, bool exportAAB, bool exportAPK,
                                                              const AndroidEnvironmentProvisioner* probes = nullptr);

} // namespace corvane
