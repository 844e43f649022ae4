#pragma once

#include "support/ZipBuilder.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace corvane::test {

class DevBackend;

// Stand-ins for the Android build tools, for tests only: the project's Gradle wrapper
// (tests/support/standins/gradlew, see its header for the modes) and small archives in the shapes
// that the JDK, Gradle and SDK downloads have.

// Copies the gradlew stand-in into `projectRoot` (executable), with the file that names the
// packager it writes its packages through (corvane-fixtures) and the keystore they are signed
// with. Returns its path.
QString installGradlewStandIn(const QString& projectRoot);
// The release keystore the stand-in signs with (made by keytool on first use).
QString standInKeystorePath();
// The stand-in's recorded calls in `projectRoot` (one line each).
QStringList gradlewCalls(const QString& projectRoot);

// A JDK archive whose home lies at `<top>/Contents/Home` (as the macOS builds are packed), with a
// `release` file and a link inside the archive. `top` may be empty (home at the top level).
QList<ZipEntry> jdkArchiveEntries(const QString& top = QStringLiteral("jdk-17.0.12+7"));
// A Gradle distribution: gradle-8.10.1/bin/gradle and its lib folder.
QList<ZipEntry> gradleArchiveEntries(const QString& top = QStringLiteral("gradle-8.10.1"));
// An SDK under `top` with platforms and build-tools.
QList<ZipEntry> sdkArchiveEntries(const QString& top = QStringLiteral("Android-SDK"));

// Puts the three archives on the backend's CDN (/sdk/jdk-17.zip, /sdk/gradle-8.10.1-bin.zip,
// /sdk/android_sdk.zip).
void putAndroidToolArchives(DevBackend& backend);

// The address of the Gradle distribution the export provides, as a wrapper names it.
QString providedGradleDistributionUrl(const QString& type = QStringLiteral("bin"));
// Writes the project's gradle/wrapper/gradle-wrapper.properties naming `distributionUrl`, escaped
// as Gradle's wrapper task writes it ("https\://").
void writeWrapperProperties(const QString& projectRoot, const QString& distributionUrl);

// An Android template project at `root` as the export expects it: the generated template with
// versions in the manifest, wrapper settings naming Gradle 8.10.1 and the gradlew stand-in.
// Returns `root`.
QString writeAndroidExportProject(const QString& root, const QString& versionName = QStringLiteral("1.2.3"),
                                  const QString& versionCode = QStringLiteral("45"),
                                  const QString& appName = QStringLiteral("消消乐"));

} // namespace corvane::test
