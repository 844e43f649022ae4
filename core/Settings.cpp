#include "Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <optional>

namespace corvane {

const QList<ToolInfo>& toolTable()
{
    static const QList<ToolInfo> table = {
        {Tool::security, "CORVANE_TOOL_SECURITY", "/usr/bin/security"},
        {Tool::xcodebuild, "CORVANE_TOOL_XCODEBUILD", "/usr/bin/xcodebuild"},
        {Tool::xcodeSelect, "CORVANE_TOOL_XCODE_SELECT", "/usr/bin/xcode-select"},
        {Tool::codesign, "CORVANE_TOOL_CODESIGN", "/usr/bin/codesign"},
        {Tool::openssl, "CORVANE_TOOL_OPENSSL", "/usr/bin/openssl"},
        {Tool::unzip, "CORVANE_TOOL_UNZIP", "/usr/bin/unzip"},
        {Tool::tar, "CORVANE_TOOL_TAR", "/usr/bin/tar"},
        {Tool::zip, "CORVANE_TOOL_ZIP", "/usr/bin/zip"},
        {Tool::chmod, "CORVANE_TOOL_CHMOD", "/bin/chmod"},
        {Tool::javaHome, "CORVANE_TOOL_JAVA_HOME", "/usr/libexec/java_home"},
        {Tool::ruby, "CORVANE_TOOL_RUBY", "/usr/bin/ruby"},
        {Tool::bash, "CORVANE_TOOL_BASH", "/bin/bash"},
        {Tool::python3, "CORVANE_TOOL_PYTHON3", "/usr/bin/python3"},
#ifdef Q_OS_MACOS
        {Tool::open, "CORVANE_TOOL_OPEN", "/usr/bin/open"},
#else
        {Tool::open, "CORVANE_TOOL_OPEN", "/usr/bin/xdg-open"},
#endif
    };
    return table;
}

ToolPaths ToolPaths::fromEnvironment(const QProcessEnvironment& env)
{
    ToolPaths paths;
    for (const ToolInfo& info : toolTable()) {
        const QString override = env.value(QString::fromLatin1(info.envName));
        if (!override.isEmpty()) {
            paths.m_paths.insert(int(info.tool), override);
            paths.m_overridden.insert(int(info.tool), true);
        } else {
            paths.m_paths.insert(int(info.tool), QString::fromLatin1(info.defaultPath));
        }
    }
    return paths;
}

QString ToolPaths::path(Tool tool) const
{
    const auto it = m_paths.constFind(int(tool));
    if (it != m_paths.constEnd())
        return *it;
    for (const ToolInfo& info : toolTable())
        if (info.tool == tool)
            return QString::fromLatin1(info.defaultPath);
    return QString();
}

void ToolPaths::setPath(Tool tool, const QString& path)
{
    m_paths.insert(int(tool), path);
    m_overridden.insert(int(tool), true);
}

Settings Settings::fromEnvironment(const QProcessEnvironment& env)
{
    Settings s;
    auto trimmedSlash = [](QString url) {
        url = url.trimmed();
        while (url.endsWith(QLatin1Char('/')))
            url.chop(1);
        return url;
    };
    s.backendUrl = trimmedSlash(env.value(QStringLiteral("CORVANE_BACKEND_URL")));
    s.cdnUrl = trimmedSlash(env.value(QStringLiteral("CORVANE_CDN_URL")));
    s.channelKey = env.value(QStringLiteral("CORVANE_CHANNEL_KEY"));
    s.signingKey = env.value(QStringLiteral("CORVANE_SIGNING_KEY"));
    s.analyticsKey = env.value(QStringLiteral("CORVANE_ANALYTICS_KEY"), QStringLiteral("b7e5f0c29d8e1a7f3b6c0d9e2"));
    bool ok = false;
    const int timeout = env.value(QStringLiteral("CORVANE_REQUEST_TIMEOUT_MS")).toInt(&ok);
    if (ok && timeout > 0)
        s.requestTimeoutMs = timeout;
    s.resourcesDir = locateResourcesDir(env);
    s.homeDir = env.value(QStringLiteral("HOME"), QDir::homePath());
    s.jvmDir = env.value(QStringLiteral("CORVANE_JVM_DIR"));
    if (s.jvmDir.isEmpty())
        s.jvmDir = QStringLiteral("/usr/lib/jvm");
    s.applicationsDir = env.value(QStringLiteral("CORVANE_APPLICATIONS_DIR"));
    if (s.applicationsDir.isEmpty())
        s.applicationsDir = QStringLiteral("/Applications");
    s.androidStudioDir = env.value(QStringLiteral("CORVANE_ANDROID_STUDIO_DIR"));
    if (s.androidStudioDir.isEmpty())
        s.androidStudioDir = QStringLiteral("/Applications/Android Studio.app");
    s.caFile = env.value(QStringLiteral("CORVANE_CA_FILE")).trimmed();
    if (env.value(QStringLiteral("CORVANE_XCODEPROJ")).trimmed().compare(QLatin1String("gem"), Qt::CaseInsensitive) == 0)
        s.xcodeproj = XcodeprojSource::gem;
    s.tools = ToolPaths::fromEnvironment(env);
    return s;
}

namespace {
QMutex g_settingsMutex;
std::optional<Settings> g_settings;
} // namespace

const Settings& Settings::current()
{
    QMutexLocker lock(&g_settingsMutex);
    if (!g_settings)
        g_settings = fromEnvironment();
    return *g_settings;
}

void Settings::setCurrent(const Settings& settings)
{
    QMutexLocker lock(&g_settingsMutex);
    g_settings = settings;
}

QString Settings::scriptsDir() const
{
    return resourcesDir + QStringLiteral("/scripts");
}

QString Settings::scriptPath(const QString& scriptName) const
{
    return scriptsDir() + QLatin1Char('/') + scriptName + QStringLiteral(".rb");
}

QString Settings::rubyLibDir() const
{
    return resourcesDir + QStringLiteral("/ruby");
}

QString locateResourcesDir(const QProcessEnvironment& env)
{
    const QString override = env.value(QStringLiteral("CORVANE_RESOURCES_DIR"));
    if (!override.isEmpty())
        return override;
    QString exeDir;
    if (QCoreApplication::instance())
        exeDir = QCoreApplication::applicationDirPath();
    else
        exeDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    return locateResourcesDirFrom(exeDir);
}

QString locateResourcesDirFrom(const QString& executableDir)
{
    const QStringList candidates = {
        executableDir + QStringLiteral("/resources"),
        executableDir + QStringLiteral("/../resources"),
        executableDir + QStringLiteral("/../share/corvane/resources"),
        executableDir + QStringLiteral("/../Resources"),  // macOS bundle layout
    };
    for (const QString& c : candidates)
        if (QFileInfo(c + QStringLiteral("/scripts")).isDir())
            return QDir::cleanPath(c);
    return QDir::cleanPath(candidates.front());
}

} // namespace corvane
