/*
 * Finds or installs the JDK, Gradle distribution and Android SDK that an Android export needs, and
 * prepares the project's own wrapper and settings for the build. Each resolve method searches
 * known places first, takes the shared tools-folder lock, searches again, then downloads an
 * archive into the tools folder, unpacks it into a per-process side folder and renames the result
 * into place whole. downloadFile, unpackDownloaded and lockToolsFolder are the shared steps of
 * that path. The readiness probes and status lines only look at the file system and never
 * download.
 */
#include "android/AndroidBuildEnvironment.h"

#include "android/AndroidExportError.h"
#include "android/GradleWrapper.h"
#include "android/JavaHomeLocator.h"
#include "backend/HttpClient.h"
#include "core/ArchiveExtractor.h"
#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/ScriptRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUrl>

#include <atomic>
#include <memory>

namespace corvane {

namespace {

// Stage tag given to every log line this provisioner writes, including the download progress
// lines.
const QString kEnvironmentStage = QStringLiteral("ENV");

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

bool holdsSdkFolders(const QString& path)
{
    // A folder counts as an SDK when either "platforms" or "build-tools" is a folder inside it;
    // one of the two is enough.
    return QFileInfo(path + QStringLiteral("/platforms")).isDir() || QFileInfo(path + QStringLiteral("/build-tools")).isDir();
}

// Entries of `folder`; `hidden` decides whether dot entries count. Links are listed as entries.
QFileInfoList entriesOf(const QString& folder, bool hidden)
{
    // QDir::System lets broken links and special files be listed too. QDir::Name sorting keeps the
    // search order of the callers the same from run to run.
    QDir::Filters filters = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
    if (hidden)
        filters |= QDir::Hidden;
    return QDir(folder).entryInfoList(filters, QDir::Name);
}

bool isListable(const QString& folder)
{
    // Guards every listing below, so an unreadable or missing folder yields "not found" rather
    // than an empty listing taken for an answer.
    return QFileInfo(folder).isDir() && QDir(folder).isReadable();
}

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and only replaces `path` on commit, so readers never
    // see a half-written file; any failed step throws with the error text and the path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw SystemError(file.errorString() + QStringLiteral("：") + path);
}

// Runs `unpack` into `folder`; when it fails the folder goes too: nothing of a refused or
// cut-short archive stays in the tools folder.
template <typename Fn>
void removingOnFailure(const QString& folder, Fn&& unpack)
{
    // Any exception is caught, not only SystemError, so a cancel or an extractor refusal also
    // removes the partial folder.
    try {
        unpack();
    } catch (...) {
        try {
            // A failure while removing is swallowed so that the original exception, not this one,
            // reaches the caller through the rethrow.
            FileOps::removeAll(folder);
        } catch (const SystemError&) {
        }
        throw;
    }
}

QString componentName(AndroidEnvironmentProvisioner::Component component)
{
    // Used only to label download progress lines; the Gradle label carries the version the
    // provisioner installs.
    switch (component) {
    case AndroidEnvironmentProvisioner::Component::jdk: return QStringLiteral("JDK 17");
    case AndroidEnvironmentProvisioner::Component::gradle: return QStringLiteral("Gradle ") + AndroidEnvironmentProvisioner::gradleVersion();
    case AndroidEnvironmentProvisioner::Component::sdk: return QStringLiteral("Android SDK");
    }
    return QString();
}

} // namespace

AndroidToolLocations AndroidToolLocations::fromSettings(const Settings& settings, const QProcessEnvironment& env)
{
    AndroidToolLocations locations;
    locations.homeDir = settings.homeDir;
    // Everything this provisioner downloads lives under this one folder, which is also where the
    // shared lock file sits.
    locations.toolsDirectory = settings.homeDir + QStringLiteral("/.corvane/tools");
    locations.wellKnownJdkHomes = {
        settings.androidStudioDir + QStringLiteral("/Contents/jbr/Contents/Home"),
        settings.androidStudioDir + QStringLiteral("/Contents/jre/Contents/Home"),
        QStringLiteral("/Library/Java/JavaVirtualMachines/jdk-17.jdk/Contents/Home"),
        QStringLiteral("/Library/Java/JavaVirtualMachines/jdk-21.jdk/Contents/Home"),
    };
    // The first two entries above belong to Android Studio; resolveJavaHome uses this count only
    // to label where a JDK came from.
    locations.studioJdkHomeCount = 2;
    locations.gradleUserHome = env.value(QStringLiteral("GRADLE_USER_HOME"));
    // An unset or empty GRADLE_USER_HOME falls back to ".gradle" in the home folder, which is
    // where the Gradle wrapper looks by default.
    if (locations.gradleUserHome.isEmpty())
        locations.gradleUserHome = settings.homeDir + QStringLiteral("/.gradle");
    locations.systemSdkDir = QStringLiteral("/usr/local/share/android-sdk");
    locations.androidHome = env.value(QStringLiteral("ANDROID_HOME"));
    locations.androidSdkRoot = env.value(QStringLiteral("ANDROID_SDK_ROOT"));
#ifndef Q_OS_MACOS
    // Off macOS Android Studio keeps its SDK under the home folder; on macOS this stays empty and
    // findInstalledAndroidSdk skips it.
    locations.studioSdkDir = settings.homeDir + QStringLiteral("/Android/Sdk");
#endif
    locations.javaHomeEnv = env.value(QStringLiteral("JAVA_HOME"));
    locations.jvmDir = settings.jvmDir;
    return locations;
}

AndroidEnvironmentProvisioner::AndroidEnvironmentProvisioner(AndroidToolLocations locations, Logger* logger, HttpClient* http,
                                                             ToolPaths tools, QString cdnUrl)
    : m_locations(std::move(locations)), m_logger(logger), m_http(http), m_tools(std::move(tools)), m_cdnUrl(std::move(cdnUrl))
{
}

void AndroidEnvironmentProvisioner::log(const QString& message) const
{
    // Without a logger, messages are dropped; nothing else depends on them.
    if (m_logger)
        m_logger->log(message, LogLevel::info, kEnvironmentStage);
}

QString AndroidEnvironmentProvisioner::toolsDir() const
{
    // Created on every call so that callers can write into the result at once; a failure to create
    // it shows up later, when a write into it fails.
    QDir().mkpath(m_locations.toolsDirectory);
    return m_locations.toolsDirectory;
}

QUrl AndroidEnvironmentProvisioner::cdnAddress(const QString& path) const
{
    // Plain concatenation: no slash is inserted, so the path must bring its own leading separator.
    return QUrl(m_cdnUrl + path);
}

// ---- provisioning

void AndroidEnvironmentProvisioner::ensureGradlewExecutable(const QString& projectDir) const
{
    // A project without gradlew cannot be built, so this is the only failure here that stops the
    // export; the line-ending fix and chmod are best effort.
    const QString gradlew = projectDir + QStringLiteral("/gradlew");
    if (!exists(gradlew))
        throw AndroidExportError(QStringLiteral("工程目录中未找到 gradlew"));

    // Windows line endings make the script's first line name "sh\r", which no system has. A
    // script that is not UTF-8 is left as it is: rewriting it would change its bytes.
    QFile file(gradlew);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        // A stateless decoder reports invalid bytes through hasError, which is what lets a
        // non-UTF-8 script be left untouched.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (!decoder.hasError() && text.contains(QStringLiteral("\r\n"))) {
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            try {
                // A failed rewrite is ignored: the build will then fail on the script with its own
                // message.
                writeAtomically(gradlew, text.toUtf8());
            } catch (const SystemError&) {
            }
        }
    }

    // chmod runs only when the execute bit is missing; its output and exit status are not checked.
    if (!QFileInfo(gradlew).isExecutable())
        ScriptRunner::runCapturingOutput(m_tools.path(Tool::chmod), {QStringLiteral("+x"), gradlew});
}

std::optional<QString> AndroidEnvironmentProvisioner::askJavaHomeTool(const QStringList& arguments) const
{
    const QString program = m_tools.path(Tool::javaHome);
    // Where the system has no java_home (Linux), our own locator answers in its place; a program
    // named through the settings is always run.
    if (!m_tools.isOverridden(Tool::javaHome) && !QFileInfo(program).isExecutable()) {
        // Only the exact form "-v N" is turned into a bounded search for major N; every other
        // argument list asks for the newest JDK with no version bound.
        if (arguments.size() == 2 && arguments.first() == QLatin1String("-v")) {
            const int major = arguments.at(1).toInt();
            return JavaHomeLocator::newestHome(m_locations.javaHomeEnv, m_locations.jvmDir, major, major);
        }
        return JavaHomeLocator::newestHome(m_locations.javaHomeEnv, m_locations.jvmDir);
    }
    try {
        const ScriptRunner::CapturedRun run = ScriptRunner::runCapturingOutput(program, arguments);
        // A nonzero exit, empty output or a program that cannot be started all mean "no answer",
        // so the caller moves on to the next place to look.
        if (run.exitStatus != 0)
            return std::nullopt;
        const QString home = QString::fromUtf8(run.standardOutput).trimmed();
        if (home.isEmpty())
            return std::nullopt;
        return home;
    } catch (const SystemError&) {
        return std::nullopt;
    }
}

QString AndroidEnvironmentProvisioner::gradleUserHome() const
{
    // Same fallback as fromSettings, for locations filled in by other means.
    return m_locations.gradleUserHome.isEmpty() ? m_locations.homeDir + QStringLiteral("/.gradle") : m_locations.gradleUserHome;
}

bool AndroidEnvironmentProvisioner::isSuitableJdk(const QString& home, const QString& source, const QString& gradleVersion) const
{
    const QString where = source + QStringLiteral("：") + home;
    // Each rejection is logged with its source and path, so a user can see why an installed JDK
    // was passed over.
    if (!QFileInfo(home + QStringLiteral("/bin/java")).isFile()) {
        log(QStringLiteral("⚠️ 跳过 JDK（") + where + QStringLiteral("）：没有 bin/java"));
        return false;
    }
    const std::optional<JavaHomeLocator::Version> version = JavaHomeLocator::readVersion(home);
    if (!version) {
        log(QStringLiteral("⚠️ 跳过 JDK（") + where + QStringLiteral("）：release 文件中读不到 Java 版本"));
        return false;
    }
    const int major = JavaHomeLocator::majorVersion(*version);
    const QString versionText = JavaHomeLocator::versionText(*version);
    // Below 17 is never accepted, whatever the Gradle version.
    if (major < 17) {
        log(QStringLiteral("⚠️ 跳过 JDK ") + versionText + QStringLiteral("（") + where
            + QStringLiteral("）：Android 构建需要 JDK 17 或更高版本"));
        return false;
    }
    if (gradleVersion.isEmpty()) {
        // Without the wrapper's version only the JDK every current Gradle runs on is safe.
        if (major != 17) {
            log(QStringLiteral("⚠️ 跳过 JDK ") + versionText + QStringLiteral("（") + where
                + QStringLiteral("）：未读到工程的 Gradle 版本（gradle/wrapper/gradle-wrapper.properties），只使用 JDK 17"));
            return false;
        }
    } else {
        // The lower bound 17 keeps JDK 17 acceptable even when the compatibility table gives a
        // lower ceiling; e.g. with a ceiling of 21, JDK 21 passes and JDK 23 is skipped.
        const int highest = std::max(17, GradleJavaCompatibility::highestJavaMajor(gradleVersion));
        if (major > highest) {
            log(QStringLiteral("⚠️ 跳过 JDK ") + versionText + QStringLiteral("（") + where + QStringLiteral("）：工程的 Gradle ")
                + gradleVersion + QStringLiteral(" 不能运行在 JDK ") + QString::number(major) + QStringLiteral(" 上（最高 JDK ")
                + QString::number(highest) + QStringLiteral("）"));
            return false;
        }
    }
    log(QStringLiteral("JDK 版本：") + versionText + QStringLiteral("（") + where + QStringLiteral("）"));
    return true;
}

QString AndroidEnvironmentProvisioner::resolveJavaHome(const QString& projectDir) const
{
    QString gradleVersion;
    // A project without a readable wrapper config leaves gradleVersion empty, which narrows
    // isSuitableJdk to exactly JDK 17.
    if (!projectDir.isEmpty())
        if (const auto wrapper = GradleWrapperConfig::read(projectDir))
            gradleVersion = wrapper->gradleVersion();

    QStringList tried;
    // Paths are compared after cleaning, so the same JDK reached from two sources (java_home and a
    // well-known path) is checked and logged once.
    const auto consider = [&](const QString& home, const QString& source) {
        const QString clean = QDir::cleanPath(home);
        if (tried.contains(clean))
            return false;
        tried << clean;
        return isSuitableJdk(clean, source, gradleVersion);
    };

    // JDK 17 is what the Android Gradle plugin is built and tested with: ask for it by name first.
    if (const auto home = askJavaHomeTool({QStringLiteral("-v"), QStringLiteral("17")}); home && consider(*home, QStringLiteral("java_home -v 17")))
        return QDir::cleanPath(*home);
    if (const auto home = askJavaHomeTool({}); home && consider(*home, QStringLiteral("java_home")))
        return QDir::cleanPath(*home);
    for (qsizetype i = 0; i < m_locations.wellKnownJdkHomes.size(); ++i) {
        const QString& home = m_locations.wellKnownJdkHomes.at(i);
        // Places that hold nothing are not worth a line.
        if (!exists(home + QStringLiteral("/bin/java")))
            continue;
        // Example: index 0 or 1 is labelled as Android Studio's own JDK; indexes 2 and 3 as
        // installed.
        const QString source = i < m_locations.studioJdkHomeCount ? QStringLiteral("Android Studio 自带") : QStringLiteral("已安装");
        if (consider(home, source))
            return QDir::cleanPath(home);
    }
    const QString jdkDir = toolPath(QStringLiteral("jdk-17"));
    // Depth 0 lets findJavaHome descend into the folder layout an unpacked archive leaves, such as
    // a versioned folder with Contents/Home inside.
    if (const auto home = findJavaHome(jdkDir, 0); home && consider(*home, QStringLiteral("工具目录")))
        return *home;

    // The lock is held until this function returns, covering download, unpack and rename, so two
    // exports never install into jdk-17 at once.
    const auto lock = lockToolsFolder(QStringLiteral("JDK 17"));
    // Another export may have installed it while this one waited.
    if (const auto home = findJavaHome(jdkDir, 0); home && consider(*home, QStringLiteral("工具目录")))
        return *home;

    log(QStringLiteral("未检测到 JDK，开始下载 JDK 17..."));
    const QString zip = toolsDir() + QStringLiteral("/jdk-17.zip");
    // A failed or refused download throws before anything under jdk-17 is touched.
    downloadFile(cdnAddress(jdkArchivePath()), zip, Component::jdk);
    // Unpacked aside and moved into place whole: an export killed while unpacking leaves nothing
    // under the name the next one looks at.
    const QString unpacking = unpackingFolder(QStringLiteral("jdk-17"));
    removingOnFailure(unpacking, [&] { unpackDownloaded(zip, unpacking); });
    try {
        // An old, unusable jdk-17 folder must go first, since a rename onto an existing folder
        // fails.
        FileOps::removeAll(jdkDir);
    } catch (const SystemError&) {
    }
    if (!QDir().rename(unpacking, jdkDir))
        throw SystemError(QStringLiteral("无法移动目录：") + unpacking);

    // The new home is returned without running isSuitableJdk again; only its version is logged
    // when readable.
    if (const auto home = findJavaHome(jdkDir, 0)) {
        log(QStringLiteral("JDK 17 已安装"));
        if (const auto version = JavaHomeLocator::readVersion(*home))
            log(QStringLiteral("JDK 版本：") + JavaHomeLocator::versionText(*version));
        return *home;
    }
    throw AndroidExportError(QStringLiteral("JDK 17 下载解压后目录结构异常，请手动安装 JDK 17+"));
}

QString AndroidEnvironmentProvisioner::resolveGradleHome() const
{
    const QString name = QStringLiteral("gradle-") + gradleVersion();
    const QString home = toolPath(name);
    // Ours in the tools folder wins; next a distribution the wrapper already unpacked under the
    // Gradle user home.
    if (exists(home + QStringLiteral("/bin/gradle")))
        return home;
    if (const auto found = findGradleInWrapperDists(wrapperDistsDir(), gradleVersion()))
        return *found;

    // The check is repeated after the lock because another export may have finished the same
    // install while this one waited.
    const auto lock = lockToolsFolder(QStringLiteral("Gradle ") + gradleVersion());
    if (exists(home + QStringLiteral("/bin/gradle")))
        return home;

    log(QStringLiteral("下载 Gradle ") + gradleVersion() + QStringLiteral("..."));
    const QString zip = toolsDir() + QLatin1Char('/') + name + QStringLiteral("-bin.zip");
    downloadFile(cdnAddress(gradleArchivePath()), zip, Component::gradle);
    const QString unpacking = unpackingFolder(name);
    removingOnFailure(unpacking, [&] { unpackDownloaded(zip, unpacking); });
    // The archive's other top-level entries land in the tools folder as before; the distribution
    // itself is moved into place last, whole.
    for (const QFileInfo& entry : QDir(unpacking).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = toolPath(entry.fileName());
        // The distribution folder itself is skipped here and moved last, below, so the name
        // checked above only appears once all else is in place.
        if (entry.fileName() == name)
            continue;
        try {
            FileOps::removeAll(target);
        } catch (const SystemError&) {
        }
        // The result of this rename is not checked; only the distribution folder's move is
        // required.
        QDir().rename(entry.absoluteFilePath(), target);
    }
    // An archive whose top folder has another name leaves `home` absent, and the check below then
    // throws.
    if (QFileInfo(unpacking + QLatin1Char('/') + name).isDir()) {
        try {
            FileOps::removeAll(home);
        } catch (const SystemError&) {
        }
        if (!QDir().rename(unpacking + QLatin1Char('/') + name, home))
            throw SystemError(QStringLiteral("无法移动目录：") + unpacking);
    }
    try {
        FileOps::removeAll(unpacking);
    } catch (const SystemError&) {
    }

    // Only bin/gradle decides success, the same test used to find an existing install.
    if (exists(home + QStringLiteral("/bin/gradle"))) {
        log(QStringLiteral("Gradle ") + gradleVersion() + QStringLiteral(" 已安装"));
        return home;
    }
    throw AndroidExportError(QStringLiteral("Gradle 下载解压后目录结构异常"));
}

void AndroidEnvironmentProvisioner::prepareWrapperDistribution(const QString& projectDir, const QString& gradleHome) const
{
    // Prepares the wrapper's own distribution folder from our Gradle so that the build does not
    // fetch it; every reason not to do so only logs and returns.
    const std::optional<GradleWrapperConfig> wrapper = GradleWrapperConfig::read(projectDir);
    if (!wrapper) {
        log(QStringLiteral("⚠️ 未读到 gradle/wrapper/gradle-wrapper.properties 中的 distributionUrl，无法确定 Gradle Wrapper 使用的 Gradle 版本"));
        return;
    }
    const QString userHome = gradleUserHome();
    const QString distDir = wrapper->distributionDir(userHome, projectDir);
    const QString marker = wrapper->markerFile(userHome, projectDir);
    const QString version = wrapper->gradleVersion();
    const QString name = version.isEmpty() ? wrapper->distributionName() : QStringLiteral("Gradle ") + version;

    // The wrapper trusts a distribution folder that has its marker and exactly one folder inside.
    const auto installed = [&] {
        // Example: marker present and distDir holding one folder "gradle-8.10.1" counts as
        // installed; two folders or no marker do not.
        return QFileInfo(marker).isFile() && QDir(distDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).size() == 1;
    };
    if (installed()) {
        log(QStringLiteral("Gradle Wrapper 将使用本机已有的 ") + name + QStringLiteral("：") + distDir);
        return;
    }
    // Only a wrapper asking for exactly our Gradle version, with a known distribution type, can be
    // served from our copy; anything else is left to the wrapper's own download.
    if (version != gradleVersion() || wrapper->distributionType().isEmpty()) {
        log(QStringLiteral("⚠️ 工程的 Gradle Wrapper 使用 ") + name + QStringLiteral("（") + wrapper->distributionUrl
            + QStringLiteral("），本机没有，Gradle Wrapper 将在构建时下载（需要联网）"));
        return;
    }

    // Another export of this user may be putting the same distribution there right now.
    const auto lock = lockToolsFolder(name);
    if (installed()) {
        log(QStringLiteral("Gradle Wrapper 将使用本机已有的 ") + name + QStringLiteral("：") + distDir);
        return;
    }

    // Ours goes in under a working name and is renamed into place when complete; the marker comes
    // last, so a killed run never leaves a folder the wrapper would take for a whole install.
    const QString target = distDir + QLatin1Char('/') + QStringLiteral("gradle-") + gradleVersion();
    const QString source = QDir::cleanPath(gradleHome);
    FileOps::makePath(distDir);
    // When gradleHome already is the target (the wrapper's own folder found by resolveGradleHome),
    // no copy is made and only the marker is written.
    if (source != QDir::cleanPath(target)) {
        // The partial copy sits beside distDir, hidden, so it is never one of distDir's entries
        // that the installed check counts.
        const QString partial = QFileInfo(distDir).absolutePath() + QStringLiteral("/.") + QFileInfo(distDir).fileName()
            + QStringLiteral(".corvane-partial");
        FileOps::removeAll(partial);
        try {
            FileOps::copyTree(source, partial);
        } catch (...) {
            // A full disk: what was copied so far is of no use to anyone.
            try {
                FileOps::removeAll(partial);
            } catch (const SystemError&) {
            }
            throw;
        }
        // A folder left by an unpacking that never finished is what the wrapper would replace too.
        for (const QString& entry : QDir(distDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            FileOps::removeAll(distDir + QLatin1Char('/') + entry);
        // renameNoReplace refuses an existing target rather than mixing two trees.
        FileOps::renameNoReplace(partial, target);
    }
    FileOps::makePath(QFileInfo(marker).absolutePath());
    // An empty marker file is enough; its existence is what the installed check tests.
    writeAtomically(marker, QByteArray());
    log(QStringLiteral("已将 Gradle ") + gradleVersion() + QStringLiteral(" 放入 Gradle Wrapper 的目录（无需联网下载）：") + distDir);
}

std::optional<QString> AndroidEnvironmentProvisioner::findInstalledAndroidSdk() const
{
    // Search order: the macOS Android Studio default, the system folder, ANDROID_HOME,
    // ANDROID_SDK_ROOT, then the Linux Studio folder; the first that holds SDK folders wins.
    QStringList candidates{m_locations.homeDir + QStringLiteral("/Library/Android/sdk"), m_locations.systemSdkDir,
                           m_locations.androidHome, m_locations.androidSdkRoot, m_locations.studioSdkDir};
    // Empty entries, from unset variables or the macOS case, are skipped rather than tested as
    // relative paths.
    for (const QString& candidate : std::as_const(candidates))
        if (!candidate.isEmpty() && isValidAndroidSdk(candidate))
            return candidate;
    const QString sdkDir = toolPath(QStringLiteral("android_sdk"));
    if (isValidAndroidSdk(sdkDir))
        return sdkDir;
    return std::nullopt;
}

QString AndroidEnvironmentProvisioner::resolveAndroidSdk() const
{
    if (const std::optional<QString> installed = findInstalledAndroidSdk())
        return *installed;
    const QString sdkDir = toolPath(QStringLiteral("android_sdk"));

    // Same pattern as the JDK: a recheck under the lock, since another export may have installed
    // the SDK meanwhile.
    const auto lock = lockToolsFolder(QStringLiteral("Android SDK"));
    if (isValidAndroidSdk(sdkDir))
        return sdkDir;

    log(QStringLiteral("下载 Android SDK..."));
    const QString zip = toolsDir() + QStringLiteral("/android_sdk.zip");
    downloadFile(cdnAddress(sdkArchivePath()), zip, Component::sdk);
    const QString unpacking = unpackingFolder(QStringLiteral("android_sdk"));
    removingOnFailure(unpacking, [&] { unpackDownloaded(zip, unpacking); });

    // The SDK root is moved into place whole, as "android_sdk".
    std::optional<QString> root;
    // An archive with a top-level "android_sdk" folder is used directly; otherwise the first
    // matching subfolder found by findAndroidSdkRoot.
    if (exists(unpacking + QStringLiteral("/android_sdk")))
        root = unpacking + QStringLiteral("/android_sdk");
    else
        root = findAndroidSdkRoot(unpacking);
    // With no root found nothing is moved, and the validity check below throws unless sdkDir
    // already holds SDK folders.
    if (root) {
        try {
            FileOps::removeAll(sdkDir);
        } catch (const SystemError&) {
        }
        if (!QDir().rename(*root, sdkDir))
            throw SystemError(QStringLiteral("无法移动目录：") + *root);
    }
    try {
        FileOps::removeAll(unpacking);
    } catch (const SystemError&) {
    }
    if (isValidAndroidSdk(sdkDir)) {
        log(QStringLiteral("Android SDK 已安装"));
        return sdkDir;
    }
    throw AndroidExportError(QStringLiteral("Android SDK 下载解压后目录结构异常"));
}

void AndroidEnvironmentProvisioner::writeLocalProperties(const QString& projectDir, const QString& sdkRoot)
{
    QString escaped = sdkRoot;
    // Backslash is the escape character in properties files, so each one is doubled: "C:\sdk" is
    // written as "C:\\sdk".
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    writeAtomically(projectDir + QStringLiteral("/local.properties"),
                    (QStringLiteral("# Auto-generated by Corvane\nsdk.dir=") + escaped).toUtf8());
}

// ---- supporting operations

std::optional<QString> AndroidEnvironmentProvisioner::findJavaHome(const QString& folder, int depth)
{
    // Three levels below the start are searched at most: depth 0 is the start folder, and a folder
    // at depth 4 is not looked at.
    if (depth > 3 || !exists(folder))
        return std::nullopt;
    if (exists(folder + QStringLiteral("/bin/java")))
        return folder;
    // macOS JDK bundles keep the home under Contents/Home; the returned path is that inner folder,
    // not the bundle.
    if (exists(folder + QStringLiteral("/Contents/Home/bin/java")))
        return folder + QStringLiteral("/Contents/Home");
    if (!isListable(folder))
        return std::nullopt;
    // Hidden entries are skipped and the first match in name order wins.
    for (const QFileInfo& entry : entriesOf(folder, false)) {
        if (!entry.isDir())
            continue;
        if (const auto home = findJavaHome(entry.absoluteFilePath(), depth + 1))
            return home;
    }
    return std::nullopt;
}

std::optional<QString> AndroidEnvironmentProvisioner::findGradleInWrapperDists(const QString& distsDir, const QString& version)
{
    // The prefix ends at the version, so a longer version sharing its start, such as "8.10.10",
    // would also match; the inner folder check below needs the exact name.
    const QString prefix = QStringLiteral("gradle-") + version;
    if (!isListable(distsDir))
        return std::nullopt;
    for (const QFileInfo& entry : entriesOf(distsDir, true)) {
        // "gradle-8.10.1-bin" and "gradle-8.10.1-all" qualify; "gradle-8.10-bin" does not.
        if (!entry.fileName().startsWith(prefix))
            continue;
        if (!isListable(entry.absoluteFilePath()))
            continue;
        // The wrapper keeps each distribution in a hash-named folder; the home sits inside it
        // under the plain "gradle-<version>" name.
        for (const QFileInfo& hash : entriesOf(entry.absoluteFilePath(), true)) {
            const QString home = hash.absoluteFilePath() + QLatin1Char('/') + prefix;
            if (QFileInfo(home).isDir() && exists(home + QStringLiteral("/bin/gradle")))
                return home;
        }
    }
    return std::nullopt;
}

bool AndroidEnvironmentProvisioner::isValidAndroidSdk(const QString& path)
{
    return holdsSdkFolders(path);
}

std::optional<QString> AndroidEnvironmentProvisioner::findAndroidSdkRoot(const QString& folder)
{
    // Names are compared in lower case, so "SDK" or "Android-SDK" match too.
    static const QStringList names{QStringLiteral("sdk"), QStringLiteral("android-sdk"), QStringLiteral("android_sdk"),
                                   QStringLiteral("cmdline-tools")};
    if (!isListable(folder))
        return std::nullopt;
    for (const QFileInfo& entry : entriesOf(folder, false)) {
        if (!entry.isDir())
            continue;
        // A subfolder also qualifies by content, when it holds platforms or build-tools, whatever
        // its name.
        if (names.contains(entry.fileName().toLower()) || holdsSdkFolders(entry.absoluteFilePath()))
            return entry.absoluteFilePath();
    }
    return std::nullopt;
}

void AndroidEnvironmentProvisioner::downloadFile(const QUrl& url, const QString& destination, Component component) const
{
    const QString fileName = url.path().section(QLatin1Char('/'), -1);
    // An empty CDN address, or one giving a URL without a scheme, fails here before any network
    // work.
    if (m_cdnUrl.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        throw AndroidExportError(QStringLiteral("下载失败：") + fileName);

    // The body goes to a side name first, so that only a complete, accepted answer ever sits at
    // `destination` (an error page must not be taken for an archive).
    const QFileInfo target(destination);
    // Example: destination ".../tools/jdk-17.zip" downloads to ".../tools/.jdk-17.zip.partial".
    const QString partial = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".partial");
    struct RemovePartial {
        QString path;
        // Runs on every exit; after a successful rename the partial file is gone and the removal
        // does nothing.
        ~RemovePartial() { QFile::remove(path); }
    } cleanup{partial};

    Logger* logger = m_logger;
    const ProgressFn report = m_onProgress;
    // Shared through a pointer because the callback is copied into the download; every copy must
    // see the same first-report flag.
    auto started = std::make_shared<std::atomic_bool>(false);
    const Downloader::ProgressFn onProgress = [logger, report, component, started](qint64 written, qint64 expected) {
        if (logger) {
            const QString text = downloadProgressMessage(component, written, expected);
            // The first report adds the progress line; later ones rewrite it.
            if (!started->exchange(true))
                logger->log(text, LogLevel::info, kEnvironmentStage);
            else
                logger->replaceLastMessage(text);
        }
        if (report)
            report(component, written, expected);
    };

    HttpClient& http = m_http ? *m_http : HttpClient::shared();
    // Cancellation is passed through m_cancel; the last argument is passed as 0 as it stands.
    const HttpClient::Response response = http.download(url, partial, onProgress, m_cancel, 0);
    // Called with -1, -1 after the download returns, before the status is checked, so a listener
    // hears of the end whatever the outcome.
    if (report)
        report(component, -1, -1);
    // Only a 2xx HTTP answer is accepted; anything else throws and the partial file is removed by
    // cleanup.
    if (!response.isHttp || response.statusCode < 200 || response.statusCode > 299)
        throw AndroidExportError(QStringLiteral("下载失败：") + fileName);

    // QFile::rename does not overwrite an existing file, so an older archive at destination is
    // removed first.
    QFile::remove(destination);
    if (!QFile::rename(partial, destination))
        throw SystemError(QStringLiteral("无法移动文件：") + destination);
}

void AndroidEnvironmentProvisioner::unpackDownloaded(const QString& zipFile, const QString& destination) const
{
    // The archive goes in every case: a refused or broken one would only be fetched again.
    struct RemoveArchive {
        QString path;
        // Removed on success and on failure alike; only the unpacked folder stays.
        ~RemoveArchive() { QFile::remove(path); }
    } cleanup{zipFile};
    unzipArchive(zipFile, destination);
}

std::unique_ptr<QLockFile> AndroidEnvironmentProvisioner::lockToolsFolder(const QString& what) const
{
    // One lock file guards all three components, so a JDK install also makes a Gradle or SDK
    // install in another export wait.
    const QString path = toolsDir() + QStringLiteral("/.download.lock");
    auto lock = std::make_unique<QLockFile>(path);
    // A download may take long: only a holder that no longer runs makes the lock stale.
    lock->setStaleLockTime(0);
    // The first attempt does not wait, so the waiting message is logged only when another holder
    // really exists.
    if (lock->tryLock(0))
        return lock;
    if (lock->error() != QLockFile::LockFailedError)
        throw SystemError(QStringLiteral("无法创建工具目录的锁文件：") + path);
    log(QStringLiteral("⌛ 另一个导出正在下载或解压构建工具（") + toolsDir() + QStringLiteral("），等待其完成后再准备 ") + what
        + QStringLiteral("..."));
    // Waits in 500 ms steps, checking for cancellation between them; an error other than "held by
    // another" throws.
    while (!lock->tryLock(500)) {
        if (lock->error() != QLockFile::LockFailedError)
            throw SystemError(QStringLiteral("无法创建工具目录的锁文件：") + path);
        if (m_cancel.isCancelled())
            throw AndroidExportError(QStringLiteral("已取消"));
    }
    // The caller keeps the lock for as long as the returned object lives; destroying it releases
    // the lock.
    return lock;
}

QString AndroidEnvironmentProvisioner::unpackingFolder(const QString& name) const
{
    // The process id in the name keeps two exports from unpacking into the same folder; a leftover
    // from an earlier process with the same id is cleared first.
    const QString folder = toolsDir() + QStringLiteral("/.") + name + QStringLiteral(".unpacking-") + QString::number(QCoreApplication::applicationPid());
    try {
        FileOps::removeAll(folder);
    } catch (const SystemError&) {
    }
    FileOps::makePath(folder);
    return folder;
}

void AndroidEnvironmentProvisioner::unzipArchive(const QString& zipFile, const QString& destination) const
{
    QString reason;
    // Any extractor failure is reported only by the archive's file name.
    if (!ArchiveExtractor(m_tools).extract(ArchiveExtractor::Format::zip, zipFile, destination, &reason))
        throw AndroidExportError(QStringLiteral("解压失败：") + QFileInfo(zipFile).fileName());
}

// ---- readiness probes

bool AndroidEnvironmentProvisioner::isJdkAvailable() const
{
    // A cheap probe: it checks only for bin/java in the well-known homes and does not run the
    // version checks of isSuitableJdk.
    for (const QString& home : m_locations.wellKnownJdkHomes)
        if (exists(home + QStringLiteral("/bin/java")))
            return true;
    const QString jdkDir = toolPath(QStringLiteral("jdk-17"));
    // Any entry at all in jdk-17, hidden ones included, counts as available here.
    return isListable(jdkDir) && !entriesOf(jdkDir, true).isEmpty();
}

bool AndroidEnvironmentProvisioner::isGradleAvailable() const
{
    const QString prefix = QStringLiteral("gradle-") + gradleVersion();
    if (exists(toolPath(prefix) + QStringLiteral("/bin/gradle")))
        return true;
    const QString dists = wrapperDistsDir();
    if (!isListable(dists))
        return false;
    // A dists entry whose name starts with the prefix is enough; its contents are not examined.
    for (const QFileInfo& entry : entriesOf(dists, true))
        if (entry.fileName().startsWith(prefix))
            return true;
    return false;
}

bool AndroidEnvironmentProvisioner::isAndroidSdkAvailable() const
{
    // Only these three places are probed, fewer than findInstalledAndroidSdk searches.
    return holdsSdkFolders(m_locations.homeDir + QStringLiteral("/Library/Android/sdk"))
        || holdsSdkFolders(toolPath(QStringLiteral("android_sdk"))) || holdsSdkFolders(m_locations.systemSdkDir);
}

QString AndroidEnvironmentProvisioner::jdkStatusLine() const
{
    return isJdkAvailable() ? QStringLiteral("✅ 已检测到 JDK") : QStringLiteral("⬇️ JDK 17 将在执行时自动下载");
}

QString AndroidEnvironmentProvisioner::gradleStatusLine() const
{
    return isGradleAvailable() ? QStringLiteral("✅ Gradle 8.10.1 已就绪") : QStringLiteral("⬇️ Gradle 8.10.1 将在执行时自动下载");
}

QString AndroidEnvironmentProvisioner::sdkStatusLine() const
{
    return isAndroidSdkAvailable() ? QStringLiteral("✅ Android SDK 已就绪") : QStringLiteral("⬇️ Android SDK 将在执行时自动下载");
}

QString AndroidEnvironmentProvisioner::downloadProgressMessage(Component component, qint64 written, qint64 expected)
{
    const double mb = 1048576.0;
    // Example: 52428800 of 104857600 bytes gives "50.0 / 100.0 MB (50%)"; an expected size of zero
    // or less gives 0%.
    const qint64 percent = expected > 0 ? qint64(double(written) / double(expected) * 100.0) : 0;
    return QStringLiteral("⬇️ ") + componentName(component) + QStringLiteral(" 下载中 ")
        + QString::asprintf("%.1f", double(written) / mb) + QStringLiteral(" / ") + QString::asprintf("%.1f", double(expected) / mb)
        + QStringLiteral(" MB (") + QString::number(percent) + QStringLiteral("%)");
}

} // namespace corvane
