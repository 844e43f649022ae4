#pragma once

#include <QString>
#include <optional>
#include <utility>

namespace corvane {

// The first existing of AndroidManifest.xml, app/src/main/AndroidManifest.xml and
// src/main/AndroidManifest.xml below the project.
std::optional<QString> findAndroidManifest(const QString& projectDir);

// (versionCode, versionName) of a manifest, or none when either is missing.
std::optional<std::pair<QString, QString>> readManifestVersions(const QString& manifestPath);

} // namespace corvane
