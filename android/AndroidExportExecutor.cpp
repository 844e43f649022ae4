/*
 * Runs one Android export from start to end on the calling thread: it provisions the JDK, Gradle
 * and SDK, writes local.properties, runs the ad-config step, builds the APK and then the AAB
 * through the project's gradlew, copies each fresh release package into the output folder and
 * verifies the copies. A process-wide flag lets only one run go at a time. Gradle's output passes
 * through two consumers: OutputCollector keeps the whole text for the failure summary, and
 * GradleLiveFilter passes only the relevant lines to the log. A failed step ends the run by
 * throwing, and the reveal callback is reached only when no step threw.
 */
#include "android/AndroidExportExecutor.h"

#include "android/AndroidExportError.h"
#include "android/AndroidPackageVerifier.h"
#include "core/Error.h"
#include "core/FileOps.h"
#include "core/OutputFiles.h"
#include "core/Logger.h"
#include "core/PackageVerification.h"
#include "core/ScriptRunner.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <atomic>

namespace corvane {

namespace {

// Process-wide: run() sets it with a compare-exchange and a guard clears it on every exit, an
// exception included.
std::atomic_bool g_exportRunning{false};

// Stage tag of the provisioning lines; the tag of the final summary lines is the one below.
const QString kEnv = QStringLiteral("ENV");
const QString kAdz = QStringLiteral("ADZ");
const QString kDone = QStringLiteral("DONE");

// Trims spaces and tabs only: Gradle indents with both, and other white space is content.
QString trimmedBlanks(const QString& line)
{
    // Both ends are stripped, e.g. "\t  > Task :app  " becomes "> Task :app".
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && (line[begin] == QLatin1Char(' ') || line[begin] == QLatin1Char('\t')))
        ++begin;
    while (end > begin && (line[end - 1] == QLatin1Char(' ') || line[end - 1] == QLatin1Char('\t')))
        --end;
    return line.mid(begin, end - begin);
}

bool isProgressLine(const QString& trimmed)
{
    // Both filters check this before their markers, so a task or configure line is never shown
    // live and never counts as an error, whatever else it contains.
    return trimmed.startsWith(QStringLiteral("> Task :")) || trimmed.startsWith(QStringLiteral("> Configure"));
}

bool containsAny(const QString& text, const QStringList& markers)
{
    for (const QString& marker : markers)
        if (text.contains(marker))
            return true;
    return false;
}

QStringList nonEmptyLines(const QString& text)
{
    // Blank lines are dropped; a line holding only spaces is kept.
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Each of these mappings treats every type other than aab as APK.
QString rawValue(AndroidExportType type)
{
    return type == AndroidExportType::aab ? QStringLiteral("AAB") : QStringLiteral("APK");
}

QString gradleTask(AndroidExportType type)
{
    return type == AndroidExportType::aab ? QStringLiteral("bundleRelease") : QStringLiteral("assembleRelease");
}

QString outputSubfolder(AndroidExportType type)
{
    return type == AndroidExportType::aab ? QStringLiteral("bundle") : QStringLiteral("apk");
}

QString fileExtension(AndroidExportType type)
{
    return type == AndroidExportType::aab ? QStringLiteral("aab") : QStringLiteral("apk");
}

// ---- OutputCollector

void OutputCollector::append(const QString& text)
{
    // append and output take the same mutex, so a reader never sees half of an append.
    QMutexLocker lock(&m_mutex);
    m_output += text;
}

QString OutputCollector::output() const
{
    QMutexLocker lock(&m_mutex);
    return m_output;
}

// ---- GradleLiveFilter

bool GradleLiveFilter::isShown(const QString& line)
{
    // A line is shown when it contains any of these, English and Chinese compiler diagnostics
    // among them.
    static const QStringList markers{
        QStringLiteral("BUILD"), QStringLiteral("ERROR"), QStringLiteral("FAILURE"), QStringLiteral("error:"),
        QStringLiteral("FAILED"), QStringLiteral("What went wrong"), QStringLiteral("cannot find symbol"),
        QStringLiteral("symbol:"), QStringLiteral("location:"), QStringLiteral("warning:"), QStringLiteral("does not exist"),
        QStringLiteral("Execution failed"), QStringLiteral("Compilation failed"), QStringLiteral("错误:"), QStringLiteral("错误："),
        QStringLiteral("找不到"), QStringLiteral("无法访问"), QStringLiteral("符号:"), QStringLiteral("符号："), QStringLiteral(".java:"),
        // The wrapper fails before Gradle starts (an offline download): its cause is this line.
        QStringLiteral("Exception in thread")};
    const QString t = trimmedBlanks(line);
    if (isProgressLine(t))
        return false;
    if (containsAny(t, markers))
        return true;
    // A line that is neither progress nor marked is shown only when it starts with ">" and is not
    // a task line, e.g. "> Could not resolve all files".
    return t.startsWith(QLatin1Char('>')) && !t.startsWith(QStringLiteral("> Task"));
}

QStringList GradleLiveFilter::feed(const QString& text)
{
    // Lines arrive split across chunks: feeding "a\nb" handles "a" and keeps "b" pending, and a
    // later "c\n" then handles "bc".
    m_pending += text;
    const qsizetype lastBreak = m_pending.lastIndexOf(QLatin1Char('\n'));
    if (lastBreak < 0)
        return {};
    const QString complete = m_pending.left(lastBreak);
    m_pending.remove(0, lastBreak + 1);
    QStringList shown;
    for (const QString& line : nonEmptyLines(complete))
        if (isShown(line))
            shown << line;
    return shown;
}

QStringList GradleLiveFilter::flush()
{
    // The tail after the last line break, handled once the process has ended; the buffer is empty
    // afterwards.
    const QString rest = std::exchange(m_pending, QString());
    if (!rest.isEmpty() && isShown(rest))
        return {rest};
    return {};
}

// ---- AndroidExportExecutor

AndroidExportExecutor::AndroidExportExecutor(AndroidExportConfig config, Logger& logger)
    : AndroidExportExecutor(std::move(config), logger, Services())
{
}

// Empty services make run() build its own provisioner and use the default ad-config download;
// without a reveal callback nothing is revealed.
AndroidExportExecutor::AndroidExportExecutor(AndroidExportConfig config, Logger& logger, Services services)
    : m_config(std::move(config)), m_logger(logger), m_services(std::move(services))
{
}

bool AndroidExportExecutor::isExportRunning()
{
    return g_exportRunning.load();
}

void AndroidExportExecutor::run()
{
    bool idle = false;
    // Only a caller that finds the flag false sets it; a second concurrent run throws here, before
    // the guard below exists, so it leaves the first run's flag set.
    if (!g_exportRunning.compare_exchange_strong(idle, true))
        throw AndroidExportError(QStringLiteral("已有 Android 导出任务正在执行"));
    struct ClearFlag {
        ~ClearFlag() { g_exportRunning.store(false); }
    } clearFlag;

    // Kept for publishOutput, which receives it with every copied package.
    m_runStart = QDateTime::currentDateTime();
    FileOps::makePath(m_config.outputDir);

    m_logger.log(QStringLiteral("检查构建环境"), LogLevel::info, kEnv);
    // An injected provisioner is used as given; only the provisioner built here gets the services'
    // cancel token.
    std::optional<AndroidEnvironmentProvisioner> ownProvisioner;
    AndroidEnvironmentProvisioner* provisioner = m_services.provisioner;
    if (!provisioner) {
        provisioner = &ownProvisioner.emplace(AndroidToolLocations::fromSettings(), &m_logger);
        provisioner->setCancelToken(m_services.cancel);
    }
    // The order matters: the JDK is chosen with the project folder so the wrapper's Gradle version
    // can be read, the wrapper distribution needs the Gradle home, and local.properties needs the
    // SDK root.
    provisioner->ensureGradlewExecutable(m_config.project.root);
    AndroidBuildEnvironment environment;
    environment.javaHome = provisioner->resolveJavaHome(m_config.project.root);
    m_logger.log(QStringLiteral("JAVA_HOME: ") + environment.javaHome, LogLevel::info, kEnv);
    environment.gradleHome = provisioner->resolveGradleHome();
    m_logger.log(QStringLiteral("Gradle: ") + environment.gradleHome, LogLevel::info, kEnv);
    // The wrapper runs its own distribution, not the Gradle on PATH: give it ours where it looks.
    environment.gradleUserHome = provisioner->gradleUserHome();
    provisioner->prepareWrapperDistribution(m_config.project.root, environment.gradleHome);
    environment.androidSdkRoot = provisioner->resolveAndroidSdk();
    m_logger.log(QStringLiteral("Android SDK: ") + environment.androidSdkRoot, LogLevel::info, kEnv);
    AndroidEnvironmentProvisioner::writeLocalProperties(m_config.project.root, environment.androidSdkRoot);
    m_logger.log(QStringLiteral("环境检查完成"), LogLevel::info, kEnv);

    // Never fails: a failure is a warning line and the build goes on.
    const AdConfigPackageDownload download = m_services.adConfigDownload ? m_services.adConfigDownload
                                                                         : defaultAdConfigPackageDownload();
    PreExportAdConfigStep::run(PreExportAdConfigStep::Export::android, m_config.project, m_logger, download);

    // APK is always built before AAB, whatever the order of exportTypes; the summary below lists
    // the types in exportTypes order.
    if (m_config.exportTypes.contains(AndroidExportType::apk))
        runStage(AndroidExportType::apk, environment);
    if (m_config.exportTypes.contains(AndroidExportType::aab))
        runStage(AndroidExportType::aab, environment);
    // Runs after every stage, so packages already copied stay in the output folder even when
    // verification fails.
    verifyPackages(environment);

    QStringList types;
    for (AndroidExportType type : m_config.exportTypes)
        types << rawValue(type);
    m_logger.log(QStringLiteral("📂 输出目录：") + m_config.outputDir, LogLevel::info, kDone);
    if (!m_unsignedFiles.isEmpty()) {
        QStringList names;
        for (const QString& file : std::as_const(m_unsignedFiles))
            names << QFileInfo(file).fileName();
        m_logger.log(QStringLiteral("⚠️ 未签名的包（签名后才能安装到设备）：") + names.join(QStringLiteral("、")), LogLevel::warn, kDone);
    }
    m_logger.log(QStringLiteral("🎉🎉🎉 ") + types.join(QStringLiteral(" + ")) + QStringLiteral(" 全部导出完成 🎉🎉🎉"),
                 LogLevel::info, kDone);

    // Reached only when no stage threw.
    if (!m_generatedFiles.isEmpty() && m_services.reveal)
        m_services.reveal(m_generatedFiles, m_config.outputDir);
}

void AndroidExportExecutor::runStage(AndroidExportType type, const AndroidBuildEnvironment& environment)
{
    const QString stage = rawValue(type);
    m_logger.log(QStringLiteral("构建 ") + stage + QStringLiteral("（") + gradleTask(type) + QStringLiteral("）"), LogLevel::info, stage);
    // Only what this run writes counts: build folders keep the packages of earlier builds.
    const QDateTime started = QDateTime::currentDateTime();
    // Blocks until Gradle exits and throws on a non-zero status, so the search below only runs
    // after a successful build.
    runGradle(stage, {gradleTask(type)}, environment);

    // Only packages written since `started` count; older ones come back in `stale`.
    const OutputSearch found = findOutputs(type, started);
    // No fresh package: the stale ones are logged to explain what was found, and the stage fails
    // with the searched folders in the message.
    if (found.packages.isEmpty()) {
        for (const QString& stale : found.stale)
            m_logger.log(QStringLiteral("⚠️ 跳过此前构建留下的 ") + stale, LogLevel::warn, stage);
        throw AndroidExportError(QStringLiteral("未找到本次构建生成的 ") + stage + QStringLiteral(" 文件（已搜索：")
                                 + searchedFolders(type).join(QStringLiteral("、")) + QStringLiteral("）"));
    }
    // Each fresh package (one per flavour) is copied; unsigned copies are also remembered for the
    // warning at the end of run().
    for (const PackageOutput& package : found.packages) {
        const QString copy = copyOutput(package, type);
        m_generatedFiles << copy;
        m_logger.log(QStringLiteral("✅ 生成 ") + QFileInfo(copy).fileName(), LogLevel::info, stage);
        if (package.isUnsigned) {
            m_unsignedFiles << copy;
            m_logger.log(QStringLiteral("⚠️ ") + QFileInfo(copy).fileName() + QStringLiteral(" 未签名（工程没有 release 签名配置）：签名前任何设备都无法安装"),
                         LogLevel::warn, stage);
        }
    }
}

void AndroidExportExecutor::verifyPackages(const AndroidBuildEnvironment& environment)
{
    // Nothing was generated: no verification and no report file.
    if (m_generatedFiles.isEmpty())
        return;
    const QString& stage = verification::kStage;
    m_logger.log(QStringLiteral("校验导出的安装包"), LogLevel::info, stage);
    PackageExpectations expectations;
    expectations.version = m_config.versionName;
    expectations.build = m_config.versionCode;
    // The packages are release builds, and the version name and code must match what Gradle was
    // given.
    expectations.release = true;
    // apksigner from the SDK this build used, on the JDK it ran on.
    AndroidVerifyOptions options;
    options.sdkRoot = environment.androidSdkRoot;
    options.javaHome = environment.javaHome;
    options.cancel = m_services.cancel;
    QList<PackageReport> reports;
    // Each report is logged as soon as it exists; the report file is written with all of them
    // before throwIfFailed, so it exists even when a package fails.
    for (const QString& file : std::as_const(m_generatedFiles)) {
        reports << verifyAndroidPackage(file, expectations, options);
        verification::logReport(m_logger, reports.last(), stage);
    }
    m_reportFile = verification::writeReportFile(m_config.outputDir, reports);
    m_logger.log(QStringLiteral("📄 校验报告：") + m_reportFile, LogLevel::info, stage);
    verification::throwIfFailed(reports);
}

QProcessEnvironment AndroidExportExecutor::gradleEnvironment(const QProcessEnvironment& base, const AndroidBuildEnvironment& environment)
{
    QProcessEnvironment env = base;
    // A UTF-8 locale for the child, matching the UTF-8 decoder in runGradle.
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("JAVA_HOME"), environment.javaHome);
    env.insert(QStringLiteral("ANDROID_HOME"), environment.androidSdkRoot);
    env.insert(QStringLiteral("ANDROID_SDK_ROOT"), environment.androidSdkRoot);
    // E.g. gradleHome "/t/gradle-8.10.1" and PATH "/usr/bin" give "/t/gradle-8.10.1/bin:/usr/bin";
    // without PATH in `base` only the bin folder is set.
    QString path = environment.gradleHome + QStringLiteral("/bin");
    if (base.contains(QStringLiteral("PATH")))
        path += QLatin1Char(':') + base.value(QStringLiteral("PATH"));
    env.insert(QStringLiteral("PATH"), path);
    env.insert(QStringLiteral("GRADLE_DIST_URL"), QString());
    // The wrapper looks for its distribution below this folder; it is where ours was placed.
    if (!environment.gradleUserHome.isEmpty())
        env.insert(QStringLiteral("GRADLE_USER_HOME"), environment.gradleUserHome);
    return env;
}

void AndroidExportExecutor::runGradle(const QString& stage, const QStringList& tasks, const AndroidBuildEnvironment& environment)
{
    // Each value is one argument of its own; no shell ever sees them.
    const QStringList arguments = tasks
        + QStringList{QStringLiteral("--no-daemon"), QStringLiteral("-PversionName=") + m_config.versionName,
                      QStringLiteral("-PversionCode=") + m_config.versionCode};

    OutputCollector collector;
    GradleLiveFilter filter;
    // One decoder for the whole run: a character cut in two by the pipe is joined again, and
    // bytes that are not UTF-8 become replacement characters instead of losing their line.
    QStringDecoder decoder(QStringDecoder::Utf8);
    Logger& logger = m_logger;
    // The lambda captures the locals by reference and only runs inside runStreaming below;
    // decoding yields nothing when a chunk ends inside a character.
    const auto onChunk = [&](const QByteArray& chunk) {
        const QString text = decoder.decode(chunk);
        if (text.isEmpty())
            return;
        collector.append(text);
        for (const QString& line : filter.feed(text))
            logger.appendRaw(line);
    };

    // Blocks until gradlew exits; the cancel token is handed on to the runner.
    const int status = ScriptRunner::runStreaming(m_config.project.root + QStringLiteral("/gradlew"), arguments,
                                                  m_config.project.root,
                                                  gradleEnvironment(QProcessEnvironment::systemEnvironment(), environment),
                                                  onChunk, m_services.cancel);
    // Flushed before the status check, so a last unterminated line is shown on success and on
    // failure.
    for (const QString& line : filter.flush())
        logger.appendRaw(line);
    if (status == 0)
        return;

    // The summary is taken from the whole collected output, not only from the lines the live
    // filter showed.
    const FailureSummary summary = failureSummary(collector.output());
    m_logger.log(summary.heading, LogLevel::error, stage);
    for (const QString& line : summary.lines)
        m_logger.log(line, LogLevel::error, stage);
    throw AndroidExportError(QStringLiteral("Gradle 任务失败（exit ") + QString::number(status) + QStringLiteral("）"));
}

// Wider than the live filter: it also catches warnings, "Error:" and "not find", and matches the
// untrimmed line.
bool AndroidExportExecutor::isErrorLine(const QString& line)
{
    static const QStringList markers{
        QStringLiteral("error:"), QStringLiteral("Error:"), QStringLiteral("错误:"), QStringLiteral("错误："), QStringLiteral("警告:"),
        QStringLiteral("警告："), QStringLiteral("找不到"), QStringLiteral("无法访问"), QStringLiteral("cannot find symbol"),
        QStringLiteral("symbol:"), QStringLiteral("符号:"), QStringLiteral("符号："), QStringLiteral("位置:"), QStringLiteral("位置："),
        QStringLiteral("location:"), QStringLiteral("FAILED"), QStringLiteral("Execution failed"), QStringLiteral("Compilation failed"),
        QStringLiteral("not find"), QStringLiteral("does not exist"), QStringLiteral(".java:"), QStringLiteral("Exception in thread")};
    if (isProgressLine(trimmedBlanks(line)))
        return false;
    return containsAny(line, markers);
}

// E.g. with 100 lines and "What went wrong" at index 60, the 40 lines from 60 to 99 are taken,
// then up to 10 further error lines from the whole output that are not yet picked; with no pick at
// all, the last 30 lines are shown.
AndroidExportExecutor::FailureSummary AndroidExportExecutor::failureSummary(const QString& output)
{
    const QStringList lines = nonEmptyLines(output);
    QStringList picked;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QStringLiteral("What went wrong"))) {
            picked = lines.mid(i, 40);
            break;
        }
    }
    // Seeded with the block already taken, so an error line inside it is not added twice and a
    // repeated error line appears once.
    QSet<QString> seen(picked.cbegin(), picked.cend());
    for (const QString& line : lines) {
        if (picked.size() >= 50)
            break;
        if (isErrorLine(line) && !seen.contains(line)) {
            picked << line;
            seen.insert(line);
        }
    }
    if (picked.size() > 50)
        picked = picked.mid(0, 50);
    if (!picked.isEmpty())
        return {QStringLiteral("--- 错误详情 ---"), picked};
    // E.g. 12 lines give all 12; 100 lines give the last 30.
    return {QStringLiteral("--- 构建输出（最后 30 行）---"), lines.mid(std::max<qsizetype>(0, lines.size() - 30))};
}

QStringList AndroidExportExecutor::searchedFolders(AndroidExportType type)
{
    // The project itself is the app module of a template project; "app" is the module of a
    // project laid out by Android Studio, "launcher" the one that Unity's Gradle export builds.
    const QString sub = outputSubfolder(type);
    // The order counts: findOutputs stops at the first folder that holds a fresh release package.
    return {QStringLiteral("build/outputs/") + sub, QStringLiteral("app/build/outputs/") + sub,
            QStringLiteral("launcher/build/outputs/") + sub};
}

bool AndroidExportExecutor::isWrittenSince(const QDateTime& modified, const QDateTime& since)
{
    // A file without a valid time counts as not written in this run.
    if (!modified.isValid())
        return false;
    // A file system that keeps two-second times (FAT) or whole seconds (HFS+) shows a package
    // written just after the start as written up to two seconds before it.
    const qint64 start = since.toSecsSinceEpoch();
    // The start is rounded down to an even second: a start at 1001 s accepts files from 1000 s on,
    // one at 1000 s also accepts 1000 s but not 999 s.
    return modified.toSecsSinceEpoch() >= start - start % 2;
}

AndroidExportExecutor::OutputSearch AndroidExportExecutor::findOutputs(AndroidExportType type, const QDateTime& since) const
{
    const QString extension = fileExtension(type);
    OutputSearch result;
    for (const QString& relative : searchedFolders(type)) {
        const QString root = m_config.project.root + QLatin1Char('/') + relative;
        if (!QFileInfo(root).isDir())
            continue;
        QMap<QString, QFileInfo> newestByFlavor;
        QMap<QString, bool> unsignedByFlavor;
        // Hidden and system files are included so no package is missed by its attributes.
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            if (entry.suffix().toLower() != extension)
                continue;
            const QStringList segments = QDir(root).relativeFilePath(entry.filePath()).split(QLatin1Char('/'));
            // <sub>/release/x, <sub>/<flavor>/release/x, <sub>/<flavor>Release/x: a few levels at most.
            if (segments.size() < 2 || segments.size() > 4)
                continue;
            // E.g. "release/x.apk" gives flavour "", "free/release/x.apk" gives "free",
            // "freeRelease/x.apk" gives "free", "paid/freeRelease/x.apk" gives "paid_free"; a
            // folder named just "Release" or "debug" yields no flavour.
            const QString& folder = segments.at(segments.size() - 2);
            QString flavor;
            if (folder == QLatin1String("release"))
                flavor = segments.mid(0, segments.size() - 2).join(QLatin1Char('_'));
            else if (folder.size() > 7 && folder.endsWith(QLatin1String("Release")))
                flavor = (segments.mid(0, segments.size() - 2) + QStringList{folder.chopped(7)}).join(QLatin1Char('_'));
            const bool isRelease = folder == QLatin1String("release") || !flavor.isEmpty();
            const bool fresh = isWrittenSince(entry.lastModified(), since);
            // Old files are listed as stale before the release check, so an old debug package is
            // listed too.
            if (!fresh) {
                result.stale << relative + QLatin1Char('/') + segments.join(QLatin1Char('/'));
                continue;
            }
            if (!isRelease)
                continue;
            // Per flavour only the newest fresh package is kept; it counts as unsigned when its
            // name ends in "-unsigned.<ext>", in any case.
            const auto current = newestByFlavor.constFind(flavor);
            if (current == newestByFlavor.constEnd() || entry.lastModified() > current->lastModified()) {
                newestByFlavor.insert(flavor, entry);
                unsignedByFlavor.insert(flavor, entry.fileName().toLower().endsWith(QStringLiteral("-unsigned.") + extension));
            }
        }
        // A folder without a fresh release package lets the search go on; the first folder that
        // has one ends it, after its stale files were collected.
        if (newestByFlavor.isEmpty())
            continue;
        for (auto it = newestByFlavor.cbegin(); it != newestByFlavor.cend(); ++it)
            result.packages << PackageOutput{it.value().absoluteFilePath(), it.key(), unsignedByFlavor.value(it.key())};
        break;
    }
    // Sorted so the stale lines come in a steady order.
    result.stale.sort();
    return result;
}

QString AndroidExportExecutor::copyOutput(const QString& package, AndroidExportType type) const
{
    // A plain path is published as a signed package without a flavour.
    return copyOutput(PackageOutput{package, QString(), false}, type);
}

QString AndroidExportExecutor::copyOutput(const PackageOutput& package, AndroidExportType type) const
{
    // "app" when no app name is found; spaces and slashes become underscores so the name stays one
    // file-name part.
    QString appName = readAppName(m_config.project.root).value_or(QStringLiteral("app"));
    appName.replace(QLatin1Char(' '), QLatin1Char('_'));
    appName.replace(QLatin1Char('/'), QLatin1Char('_'));
    // The versions come from the user or the project; a "/" in them must not lead the copy into
    // another folder.
    const auto part = [](QString text) { return text.replace(QLatin1Char('/'), QLatin1Char('_')); };
    // Minutes only; files of the same minute are told apart by publishOutput.
    const QString timestamp = QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmm"));
    // Several flavours of one build get one copy each; an unsigned package says so in its name.
    QString qualifiers;
    if (!package.flavor.isEmpty())
        qualifiers += QLatin1Char('_') + part(package.flavor).replace(QLatin1Char(' '), QLatin1Char('_'));
    if (package.isUnsigned)
        qualifiers += QStringLiteral("_unsigned");
    // E.g. "My Game", version "1.0", code "7", an unsigned APK of flavour "free" give
    // "My_Game_1.0_7_APK_free_unsigned_" and the timestamp.
    const QString stem = appName + QLatin1Char('_') + part(m_config.versionName) + QLatin1Char('_') + part(m_config.versionCode)
        + QLatin1Char('_') + rawValue(type) + qualifiers + QLatin1Char('_') + timestamp;
    // Copied aside and renamed into place when complete: a full disk leaves no truncated package
    // under an export's name. Other projects of the parent folder export here too, maybe now and
    // with the same app name and versions: the package keeps a name of its own.
    return publishOutput(package.path, m_config.outputDir, stem, QLatin1Char('.') + fileExtension(type), m_runStart, false,
                         QFileInfo(m_config.project.root).absoluteFilePath());
}

std::optional<QString> AndroidExportExecutor::readAppName(const QString& projectDir)
{
    // The first match in the first readable UTF-8 file wins; the plain resource folder is tried
    // before the Android Studio app module's.
    static const QRegularExpression pattern(QStringLiteral("<string name=\"app_name\">([^<]+)</string>"));
    for (const char* relative : {"res/values/strings.xml", "app/src/main/res/values/strings.xml"}) {
        QFile file(projectDir + QLatin1Char('/') + QLatin1String(relative));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Stateless, so hasError describes only this file; a file that is not valid UTF-8 is
        // skipped.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(file.readAll());
        if (decoder.hasError())
            continue;
        const QRegularExpressionMatch match = pattern.match(text);
        if (!match.hasMatch())
            continue;
        // The name lies between the first ">" and the last "<" of the match, e.g. `<string
        // name="app_name">Demo</string>` gives "Demo".
        const QString matched = match.captured(0);
        const qsizetype first = matched.indexOf(QLatin1Char('>'));
        const qsizetype last = matched.lastIndexOf(QLatin1Char('<'));
        const QString name = matched.mid(first + 1, last - first - 1);
        if (!name.isEmpty())
            return name;
    }
    return std::nullopt;
}

} // namespace corvane
