#pragma once

#include <QByteArray>
#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace corvane {

// The external programs the system starts. Each has a default absolute path (where macOS keeps
// it) and an environment override CORVANE_TOOL_<NAME>.
enum class Tool {
    security,
    xcodebuild,
    xcodeSelect,
    codesign,
    openssl,
    unzip,
    tar,
    zip,
    chmod,
    javaHome,
    ruby,
    bash,
    python3,
    open,   // shows files and folders in the file manager: macOS `open`, elsewhere `xdg-open`
};

struct ToolInfo {
    Tool tool;
    const char* envName;      // e.g. "CORVANE_TOOL_SECURITY"
    const char* defaultPath;  // e.g. "/usr/bin/security"
};

// All tools with their defaults, in declaration order.
const QList<ToolInfo>& toolTable();

class ToolPaths {
public:
    static ToolPaths fromEnvironment(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    QString path(Tool tool) const;
    // True when the path was set through the environment (then it is used without a search).
    bool isOverridden(Tool tool) const { return m_overridden.contains(int(tool)); }
    void setPath(Tool tool, const QString& path);

private:
    QHash<int, QString> m_paths;
    QHash<int, bool> m_overridden;
};

// Which implementation of the xcodeproj API the project-editing scripts load.
enum class XcodeprojSource {
    layer,  // our own Ruby layer, shipped with the application: the default on every machine
    gem,    // the installed xcodeproj gem (CORVANE_XCODEPROJ=gem)
};

// The system's settings. Defaults live here and only here; every field can be overridden through
// the environment so that tests and the development backend can point the application elsewhere.
struct Settings {
    QString backendUrl;        // CORVANE_BACKEND_URL; empty: addresses cannot be formed
    QString cdnUrl;            // CORVANE_CDN_URL; empty: addresses cannot be formed
    QString channelKey;        // CORVANE_CHANNEL_KEY: Base64 of the 16-byte AES key (secret)
    QString signingKey;        // CORVANE_SIGNING_KEY: HMAC key text (secret)
    QString analyticsKey;      // CORVANE_ANALYTICS_KEY
    int requestTimeoutMs = 60000;   // CORVANE_REQUEST_TIMEOUT_MS
    QString resourcesDir;      // CORVANE_RESOURCES_DIR; default: found beside the executable
    QString homeDir;           // HOME
    QString jvmDir;            // CORVANE_JVM_DIR: where installed JDK homes are looked for on Linux
    // CORVANE_APPLICATIONS_DIR: where Xcode*.app bundles are looked for when xcode-select names
    // only the Command Line Tools.
    QString applicationsDir;
    QString androidStudioDir;  // CORVANE_ANDROID_STUDIO_DIR: the Android Studio application, whose runtime may build
    // CORVANE_CA_FILE: PEM file of certificate authorities trusted for HTTPS in addition to the
    // system's (a TLS-inspecting proxy, a development backend). Empty: the system's only.
    QString caFile;
    // CORVANE_XCODEPROJ: "gem" runs the scripts on the installed xcodeproj gem; anything else (and
    // unset) on our layer, which reads every project Xcode writes and behaves the same everywhere.
    XcodeprojSource xcodeproj = XcodeprojSource::layer;
    ToolPaths tools;

    static Settings fromEnvironment(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

    // The process-wide settings, read from the environment on first use. Tests may replace them.
    static const Settings& current();
    static void setCurrent(const Settings& settings);

    // The Ruby scripts' folder ("<resources>/scripts") and a script's full path.
    QString scriptsDir() const;
    QString scriptPath(const QString& scriptName) const;  // "auto_update_xcodeproj" -> ".../auto_update_xcodeproj.rb"
    // Our own Ruby layer that stands in for missing gems ("<resources>/ruby").
    QString rubyLibDir() const;
};

// Where the application's resources are: $CORVANE_RESOURCES_DIR, else the folder found beside
// the running executable (locateResourcesDirFrom).
QString locateResourcesDir(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// The first of these that holds a scripts/ folder, for an executable in `executableDir`:
// <exe>/resources, <exe>/../resources (build tree), <exe>/../share/corvane/resources (installed
// under a prefix), <exe>/../Resources (Corvane.app/Contents/MacOS). None: <exe>/resources.
QString locateResourcesDirFrom(const QString& executableDir);

} // namespace corvane
