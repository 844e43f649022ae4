#pragma once

#include <QString>
#include <optional>

namespace corvane {

// What a project's Gradle wrapper will run, read from `gradle/wrapper/gradle-wrapper.properties`,
// and where the wrapper keeps the distributions it installs.
//
// The wrapper ignores any Gradle on PATH: it runs the distribution named by `distributionUrl`,
// unpacked below `<base>/<distributionPath>/<name>/<hash>/`, where <name> is the archive's file
// name without ".zip" (gradle-8.10.1-bin) and <hash> the MD5 of the address written in base 36.
// The archive (and its "<archive>.ok" marker, which says the unpacking completed) lives in the
// same kind of folder below `<zipStoreBase>/<zipStorePath>`. A base is "GRADLE_USER_HOME" (the
// variable, else ~/.gradle) or "PROJECT" (the project folder).
struct GradleWrapperConfig {
    QString distributionUrl;
    QString distributionBase = QStringLiteral("GRADLE_USER_HOME");
    QString distributionPath = QStringLiteral("wrapper/dists");
    QString zipStoreBase = QStringLiteral("GRADLE_USER_HOME");
    QString zipStorePath = QStringLiteral("wrapper/dists");

    // The project's wrapper settings; none when the file cannot be read or names no distribution.
    static std::optional<GradleWrapperConfig> read(const QString& projectDir);
    // The settings from the text of a properties file (Java properties syntax: `\:` and the other
    // escapes, `=`, `:` or white space between key and value, `#` and `!` comments).
    static std::optional<GradleWrapperConfig> parse(const QString& text);

    // "gradle-8.10.1-bin.zip"
    QString archiveName() const;
    // "gradle-8.10.1-bin"
    QString distributionName() const;
    // "8.10.1" (also "8.11-rc-1"); empty when the archive name is not a Gradle distribution's.
    QString gradleVersion() const;
    // "bin" or "all"; empty when unknown.
    QString distributionType() const;

    // The folder that holds the unpacked distribution (one folder inside, gradle-<version>).
    QString distributionDir(const QString& gradleUserHome, const QString& projectDir) const;
    // The "<archive>.ok" file that marks the unpacking as complete.
    QString markerFile(const QString& gradleUserHome, const QString& projectDir) const;

    // The wrapper's folder hash of a distribution address: its MD5 as a number in base 36.
    static QString urlHash(const QString& url);
};

// Which Java versions a Gradle version runs on (Gradle's compatibility matrix: Java 17 from 7.3,
// 21 from 8.5, 23 from 8.10, 25 from 9.1, ...).
struct GradleJavaCompatibility {
    // The highest Java major version `gradleVersion` runs on; 0 when the version text is not one.
    static int highestJavaMajor(const QString& gradleVersion);
    // Numeric comparison of dotted versions ("8.10" > "8.9"); suffixes such as "-rc-1" are ignored.
    static int compareVersions(const QString& a, const QString& b);
};

} // namespace corvane
