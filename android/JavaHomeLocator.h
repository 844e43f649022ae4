#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace corvane {

// Answers what macOS's `java_home` answers where that program does not exist (Linux): the home
// of the newest installed JDK of a minimum major version, so that a user who has a JDK never
// downloads one. A home is a folder with `bin/java` and a `release` file naming its version
// (JAVA_VERSION="17.0.9"); folders without a readable version are not JDK homes here.
class JavaHomeLocator {
public:
    // A version as its numeric components: "17.0.9" -> {17, 0, 9}, "1.8.0_392" -> {1, 8, 0, 392}.
    using Version = QList<int>;

    // The JDK's version from the home's `release` file, or none.
    static std::optional<Version> readVersion(const QString& home);
    // The major version: the first component, or the second for the old "1.x" scheme.
    static int majorVersion(const Version& version);

    // The newest home of at least `minimumMajor` among `javaHomeEnv` (the value of JAVA_HOME, may
    // be empty) and the direct sub-folders of `jvmDir`. On equal versions JAVA_HOME wins, then the
    // folder that sorts first. None when there is no such home.
    // `maximumMajor` 0: no upper bound (`java_home -v 17` asks for 17 to 17).
    static std::optional<QString> newestHome(const QString& javaHomeEnv, const QString& jvmDir, int minimumMajor = 17,
                                             int maximumMajor = 0);
    // "17.0.12", "1.8.0.392".
    static QString versionText(const Version& version);
};

} // namespace corvane
