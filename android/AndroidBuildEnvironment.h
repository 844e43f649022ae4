#pragma once

#include "core/Cancellation.h"
#include "core/Settings.h"

#include <QLockFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class HttpClient;
class Logger;

// What a Gradle run needs: the JDK home, the Gradle home and the Android SDK root (plain paths).
struct AndroidBuildEnvironment {
    QString javaHome;
    QString gradleHome;
    QString androidSdkRoot;
    // Where the project's Gradle wrapper keeps its distributions and caches (GRADLE_USER_HOME);
    // handed to the wrapper so that it finds the distribution placed there. Empty: not set.
    QString gradleUserHome;
};

// Where the build tools are looked for. The defaults come from the settings and the environment;
// tests point every fixed place into a temporary folder.
struct AndroidToolLocations {
    QString homeDir;
    // "<home>/.corvane/tools": downloaded tools stay here across runs.
    QString toolsDirectory;
    // JDK homes tried after `java_home`, in order: Android Studio's own runtime (`jbr`, then the
    // older `jre`), then the JDK 17 and 21 bundles. Each is checked against the project's Gradle.
    QStringList wellKnownJdkHomes;
    // How many of `wellKnownJdkHomes` belong to Android Studio (named so in the log).
    int studioJdkHomeCount = 2;
    // GRADLE_USER_HOME, else "<home>/.gradle": the wrapper's distributions are below it.
    QString gradleUserHome;
    // The SDK of a package manager installation.
    QString systemSdkDir;
    // The values of ANDROID_HOME and ANDROID_SDK_ROOT (empty: not set).
    QString androidHome;
    QString androidSdkRoot;
    // Android Studio's default SDK folder on Linux ("<home>/Android/Sdk"); empty where it does not apply.
    QString studioSdkDir;
    // For the stand-in of `java_home` where that program is missing: JAVA_HOME and the folder of
    // installed JDK homes (CORVANE_JVM_DIR).
    QString javaHomeEnv;
    QString jvmDir;

    static AndroidToolLocations fromSettings(const Settings& settings = Settings::current(),
                                             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
};

// Finds, and where missing downloads from the CDN, the JDK, Gradle and the Android SDK that the
// project's Gradle wrapper needs, and prepares the project for the build (gradlew's line endings
// and execute bit, local.properties).
//
// The provisioning operations block (downloads, unzip, child processes), so they run on the
// export's worker thread; their log lines go to the export's logger with the stage "ENV". The
// readiness probes are cheap, change nothing and may run on any thread.
class AndroidEnvironmentProvisioner {
public:
    static QString gradleVersion() { return QStringLiteral("8.10.1"); }
    static QString jdkArchivePath() { return QStringLiteral("/sdk/jdk-17.zip"); }
    static QString gradleArchivePath() { return QStringLiteral("/sdk/gradle-") + gradleVersion() + QStringLiteral("-bin.zip"); }
    static QString sdkArchivePath() { return QStringLiteral("/sdk/android_sdk.zip"); }

    // Which archive a progress report is about.
    enum class Component { jdk, gradle, sdk };
    // (component, bytes written, bytes expected); called on the HTTP client's thread, only when
    // the server announced a length.
    using ProgressFn = std::function<void(Component component, qint64 written, qint64 expected)>;

    explicit AndroidEnvironmentProvisioner(AndroidToolLocations locations = AndroidToolLocations::fromSettings(),
                                           Logger* logger = nullptr, HttpClient* http = nullptr,
                                           ToolPaths tools = Settings::current().tools,
                                           QString cdnUrl = Settings::current().cdnUrl);

    const AndroidToolLocations& locations() const { return m_locations; }
    // The Gradle user home the wrapper uses (GRADLE_USER_HOME, else "<home>/.gradle").
    QString gradleUserHome() const;
    void setProgressHandler(ProgressFn onProgress) { m_onProgress = std::move(onProgress); }
    void setCancelToken(CancelToken cancel) { m_cancel = std::move(cancel); }

    // ---- provisioning, in the order the export calls them

    void ensureGradlewExecutable(const QString& projectDir) const;
    // A JDK home the project's Gradle runs on (its version read from the project's wrapper
    // settings; without them only a JDK 17 is taken): `java_home -v 17`, then `java_home`, then
    // the well-known homes, then the tools folder, else a download. A home that does not fit is
    // skipped with a line saying why; the chosen one's version is logged.
    QString resolveJavaHome(const QString& projectDir = QString()) const;
    QString resolveGradleHome() const;
    // The wrapper runs the distribution its settings name, never the Gradle on PATH. When that is
    // the version we provide (bin or all), puts `gradleHome` where the wrapper looks for it, with
    // the marker of a completed install, so that the build needs no network; otherwise logs that
    // the wrapper will download its own.
    void prepareWrapperDistribution(const QString& projectDir, const QString& gradleHome) const;
    QString resolveAndroidSdk() const;
    // The SDK resolveAndroidSdk would take without downloading one: the fixed places, the
    // environment's, then the tools folder's. None when there is no SDK on the machine yet.
    std::optional<QString> findInstalledAndroidSdk() const;
    static void writeLocalProperties(const QString& projectDir, const QString& sdkRoot);

    // ---- supporting operations

    // A JDK home at most three folder levels below `folder` (depth counts from the start).
    static std::optional<QString> findJavaHome(const QString& folder, int depth = 0);
    // The Gradle home of `version` unpacked by the wrapper below `distsDir`.
    static std::optional<QString> findGradleInWrapperDists(const QString& distsDir, const QString& version);
    static bool isValidAndroidSdk(const QString& path);
    // A direct sub-folder of `folder` that looks like an SDK root.
    static std::optional<QString> findAndroidSdkRoot(const QString& folder);
    // Downloads `url` to `destination`; only a 2xx answer becomes a file there.
    void downloadFile(const QUrl& url, const QString& destination, Component component) const;
    // Unpacks a zip archive from outside into `destination`, refusing entries that would land
    // outside it.
    void unzipArchive(const QString& zipFile, const QString& destination) const;

    // ---- readiness probes (no logging, no downloads, no java_home)

    bool isJdkAvailable() const;
    bool isGradleAvailable() const;
    bool isAndroidSdkAvailable() const;

    // The check lines of the three probes.
    QString jdkStatusLine() const;
    QString gradleStatusLine() const;
    QString sdkStatusLine() const;

    // The text of a running download, e.g. "⬇️ JDK 17 下载中 12.5 / 190.0 MB (6%)".
    static QString downloadProgressMessage(Component component, qint64 written, qint64 expected);

private:
    QString toolsDir() const;  // created on first use; a failure shows up later
    QString toolPath(const QString& name) const { return m_locations.toolsDirectory + QLatin1Char('/') + name; }
    // `java_home` with `arguments` ("-v", "17" or none): the home it prints, or none.
    std::optional<QString> askJavaHomeTool(const QStringList& arguments) const;
    // Whether `home` is a JDK the Gradle of `gradleVersion` (empty: unknown) runs on; logs why not.
    bool isSuitableJdk(const QString& home, const QString& source, const QString& gradleVersion) const;
    QString wrapperDistsDir() const { return gradleUserHome() + QStringLiteral("/wrapper/dists"); }
    // Unpacks a downloaded archive and deletes it.
    void unpackDownloaded(const QString& zipFile, const QString& destination) const;
    // Holds the tools folder for one download and unpacking: another process that needs the same
    // folder waits (saying so in the log) and then finds what this one installed. A killed holder
    // does not keep it.
    std::unique_ptr<QLockFile> lockToolsFolder(const QString& what) const;
    // A fresh working folder for unpacking an archive, named after `name` and this process.
    QString unpackingFolder(const QString& name) const;
    void log(const QString& message) const;
    QUrl cdnAddress(const QString& path) const;

    AndroidToolLocations m_locations;
    Logger* m_logger;
    HttpClient* m_http;
    ToolPaths m_tools;
    QString m_cdnUrl;
    ProgressFn m_onProgress;
    CancelToken m_cancel;
};

} // namespace corvane
