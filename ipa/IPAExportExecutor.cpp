/*
 * Runs one IPA export from start to finish: clean, signing set up by a Ruby script, archive, one
 * export per signing configuration, dSYM zips for App Store exports, publishing into the output
 * folder, and verification. run() drives these steps in order and owns the per-run state: the
 * build folder, the archive path, the generated IPAs and the reports. collectIPA, packDSYMs and
 * verifyExports depend on run() having set that state first. The output of each xcodebuild streams
 * through a PipeReader into classifyLine, which keeps errors and drops known noise. The Xcode
 * folder is resolved once per run from DEVELOPER_DIR, xcode-select or the installed Xcode bundles,
 * and every xcodebuild gets an environment built from it.
 */
#include "ipa/IPAExportExecutor.h"

#include "core/FileOps.h"
#include "core/OutputFiles.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"
#include "ipa/IpaVerifier.h"
#include "project/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QVersionNumber>
#include <atomic>

namespace corvane {

namespace {

// Stage tags that group the log lines by step.
const QString kClean = QStringLiteral("CLEAN");
const QString kSign = QStringLiteral("SIGN");
const QString kArchive = QStringLiteral("ARCHIVE");
const QString kExport = QStringLiteral("EXPORT");
const QString kDsym = QStringLiteral("DSYM");
const QString kCleanup = QStringLiteral("CLEANUP");
const QString kDone = QStringLiteral("DONE");
const QString kRuby = QStringLiteral("RUBY");
const QString kVerify = QStringLiteral("VERIFY");

// The one export of this process. Set and cleared only inside run().
std::atomic_bool g_exportRunning{false};

// Scope guard for run(): the constructor claims the process-wide flag and the destructor frees it,
// so an exception anywhere in run() still lets the next export start.
class RunningFlag {
public:
    RunningFlag()
    {
        bool expected = false;
        // The exchange succeeds only while the flag is false, so two threads entering run()
        // together cannot both go on; the loser throws before touching any file.
        if (!g_exportRunning.compare_exchange_strong(expected, true))
            throw IPAExportExecutorError(QStringLiteral("已有 IPA 导出任务正在执行"));
    }
    ~RunningFlag() { g_exportRunning.store(false); }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;
};

// Escapes only &, < and >, which is enough for element text. Quotes are left alone because no
// value is ever written into an attribute here.
QString xmlEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        default: out += c;
        }
    }
    return out;
}


// Returns nullopt rather than text with replacement characters, so callers can drop undecodable
// bytes or put a default in their place.
std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Reads one pipe of an xcodebuild run in chunks and hands what the line filter keeps to the log.
//
// Lines are cut at line feeds across chunk boundaries: a line that straddles two reads is filtered
// as the one line it is, so a warning is never half kept and a diagnostic never cut in two. Each
// line is decoded on its own; a line that is not UTF-8 is left out without taking its neighbours
// with it.
class PipeReader {
public:
    // A line longer than this without a line feed is handed on as it is, so that a child printing
    // without line ends cannot make us hold unbounded output.
    static constexpr qsizetype kMaxPendingLine = 1024 * 1024;

    PipeReader(Logger& logger, const QString& stage) : m_logger(logger), m_stage(stage) {}

    // A piece of the stream as it was read.
    void feed(const QByteArray& chunk)
    {
        m_pending += chunk;
        // Everything up to the last line feed is delivered and the rest waits. For example,
        // pending "abc" plus the chunk "d\nef" delivers "abcd\n" and keeps "ef".
        const qsizetype end = m_pending.lastIndexOf('\n');
        if (end >= 0) {
            deliver(m_pending.left(end + 1));
            m_pending.remove(0, end + 1);
        } else if (m_pending.size() > kMaxPendingLine) {
            deliver(std::exchange(m_pending, QByteArray()));
        }
    }

    // The end of the stream: the last line, if it had no line feed.
    void finish()
    {
        if (!m_pending.isEmpty())
            deliver(std::exchange(m_pending, QByteArray()));
    }

private:
    void deliver(const QByteArray& lines)
    {
        // The piece after a final line feed is empty, and so are blank lines; both are skipped.
        for (const QByteArray& line : lines.split('\n')) {
            if (line.isEmpty())
                continue;
            const std::optional<QString> text = decodeUtf8(line);
            if (!text)
                continue;
            // Lines that classifyLine keeps are logged untrimmed, at the level it returns.
            if (const auto level = IPAExportExecutor::classifyLine(*text))
                m_logger.log(*text, *level, m_stage);
        }
    }

    Logger& m_logger;
    QString m_stage;
    QByteArray m_pending;
};

// A missing folder becomes a SystemError instead of an empty list. Bare names are returned in name
// order, so callers join them with the folder themselves.
QStringList visibleEntries(const QString& folder, QDir::Filters filters)
{
    QDir dir(folder);
    if (!dir.exists())
        throw SystemError(QStringLiteral("无法读取目录：") + folder);
    return dir.entryList(filters, QDir::Name);
}

} // namespace

// m_clock supplies the local time used in the output names and the report file name.
IPAExportExecutor::IPAExportExecutor(IPAExportConfig config, Logger& logger, Reveal reveal)
    : m_config(std::move(config)), m_logger(logger), m_reveal(std::move(reveal)),
      m_clock([] { return QDateTime::currentDateTime(); })
{
}

// True only while some run() of this process is between claiming and freeing the flag.
bool IPAExportExecutor::isExportRunning() { return g_exportRunning.load(); }

// Returns the ad hoc configuration if there is one, else the first; an empty list throws. The
// result refers into `signings` and is valid only while that list is.
const SigningConfig& IPAExportExecutor::archiveSigning(const QList<SigningConfig>& signings)
{
    if (signings.isEmpty())
        throw IPAExportExecutorError(QStringLiteral("未找到可用于 Archive 的签名配置"));
    for (const SigningConfig& signing : signings) {
        if (signing.exportMethod == ExportMethod::adHoc)
            return signing;
    }
    return signings.first();
}

QByteArray IPAExportExecutor::exportOptionsPlist(const SigningConfig& signing)
{
    // Uses the plain raw method name, without the Xcode-version naming that run() applies.
    return exportOptionsPlist(signing, rawValue(signing.exportMethod));
}

QByteArray IPAExportExecutor::exportOptionsPlist(const SigningConfig& signing, const QString& method)
{
    // Keys in the sorted order Apple's own serialiser writes.
    QString xml;
    xml += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n"
                          "<dict>\n");
    // Every value passes through xmlEscaped, so a bundle ID or team containing "&" still produces
    // a well-formed plist.
    xml += QStringLiteral("\t<key>method</key>\n\t<string>") + xmlEscaped(method) + QStringLiteral("</string>\n");
    // A one-entry dictionary that maps the configuration's bundle ID to its profile UUID.
    xml += QStringLiteral("\t<key>provisioningProfiles</key>\n\t<dict>\n\t\t<key>") + xmlEscaped(signing.bundleID)
        + QStringLiteral("</key>\n\t\t<string>") + xmlEscaped(signing.provisioningUUID) + QStringLiteral("</string>\n\t</dict>\n");
    xml += QStringLiteral("\t<key>signingStyle</key>\n\t<string>manual</string>\n");
    xml += QStringLiteral("\t<key>teamID</key>\n\t<string>") + xmlEscaped(signing.teamID) + QStringLiteral("</string>\n");
    xml += QStringLiteral("</dict>\n</plist>\n");
    return xml.toUtf8();
}

QString IPAExportExecutor::cleanFileName(const QString& name)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QString cleaned = name;
    // `\s+` turns a whole run of whitespace into one underscore: "My  App" becomes "My_App".
    cleaned.replace(whitespace, QStringLiteral("_"));
    for (const QChar c : QStringLiteral("/:\\?%*|\"<>"))
        cleaned.replace(c, QLatin1Char('_'));
    return cleaned;
}

QString IPAExportExecutor::outputBaseName(const std::optional<QString>& displayName, const std::optional<QString>& bundleName,
                                          const std::optional<QString>& version, const std::optional<QString>& build,
                                          ExportMethod method, const QDateTime& when)
{
    // The name falls back from display name to bundle name to "App". For example, bundle name
    // "Demo" with no version or build gives "Demo_0.0_0_<method>_" followed by ten digits of the
    // time. Version and build are not cleaned.
    const QString name = displayName ? *displayName : bundleName ? *bundleName : QStringLiteral("App");
    return cleanFileName(name) + QLatin1Char('_') + version.value_or(QStringLiteral("0.0")) + QLatin1Char('_')
        + build.value_or(QStringLiteral("0")) + QLatin1Char('_') + rawValue(method) + QLatin1Char('_')
        + when.toString(QStringLiteral("yyMMddHHmm"));
}

std::optional<LogLevel> IPAExportExecutor::classifyLine(const QString& piece)
{
    // Diagnostics are matched on the lowercased line, so "Error:" and "FAILED" count too. They are
    // tested before any noise rule, so an error line containing a DerivedData path is still kept.
    static const QStringList diagnostics = {
        QStringLiteral("error:"), QStringLiteral("failed"), QStringLiteral("no signing certificate"),
        QStringLiteral("requires a provisioning profile"), QStringLiteral("does not support provisioning profiles")};
    // Noise is matched case-sensitively on the trimmed line. "warning: unused variable" is
    // dropped, for example.
    static const QStringList noise = {
        QStringLiteral("platform:"), QStringLiteral("/DerivedData/"), QStringLiteral("/ZEQAllLib/"),
        QStringLiteral("warning:"), QStringLiteral("/Developer/Platforms/"), QStringLiteral("cd /"),
        QStringLiteral("In file included from"), QStringLiteral("/Release-iphoneos/"), QStringLiteral("/Build/"),
        QStringLiteral("/buck-out/"), QStringLiteral("note: "), QStringLiteral("exportArchive ")};
    // Numbered lines of clang's source excerpts, such as "12 | code".
    static const QRegularExpression sourceExcerpt(QStringLiteral("^\\d+\\s*\\|"));
    // The gutter of clang's source excerpt: "| ^~~~" markers and also the fix-it and continuation
    // lines under them ("|     openURL:options:completionHandler:"), which -quiet prints too.
    static const QRegularExpression markerLine(QStringLiteral("^\\|"));

    const QString trimmed = piece.trimmed();
    // Lines made only of whitespace are dropped.
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString lower = trimmed.toLower();
    for (const QString& needle : diagnostics) {
        if (lower.contains(needle))
            return LogLevel::error;
    }
    if (sourceExcerpt.match(trimmed).hasMatch() || markerLine.match(trimmed).hasMatch())
        return std::nullopt;
    for (const QString& needle : noise) {
        if (trimmed.contains(needle))
            return std::nullopt;
    }
    // Any line that no rule dropped is kept as information.
    return LogLevel::info;
}

QList<QPair<QString, LogLevel>> IPAExportExecutor::filterChunk(const QString& chunk)
{
    QList<QPair<QString, LogLevel>> kept;
    // The same classification as PipeReader, applied to text that is already decoded. Empty pieces
    // are skipped, and kept pieces stay untrimmed.
    for (const QString& piece : chunk.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (const auto level = classifyLine(piece))
            kept.append({piece, *level});
    }
    return kept;
}

QString IPAExportExecutor::buildPath(const QString& current)
{
    // The system folders come first and only when missing; the existing entries follow in their
    // order, without empty ones. "/opt/bin:/usr/bin" becomes
    // "/bin:/usr/sbin:/sbin:<Xcode>/usr/bin:/opt/bin:/usr/bin". An empty PATH gives only the five
    // folders.
    const QStringList existing = current.split(QLatin1Char(':'));
    QStringList parts;
    for (const QString& folder : {QStringLiteral("/usr/bin"), QStringLiteral("/bin"), QStringLiteral("/usr/sbin"),
                                  QStringLiteral("/sbin"), QStringLiteral("/Applications/Xcode.app/Contents/Developer/usr/bin")}) {
        if (!existing.contains(folder))
            parts << folder;
    }
    for (const QString& part : existing) {
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(QLatin1Char(':'));
}

QProcessEnvironment IPAExportExecutor::buildEnvironment(const QProcessEnvironment& base, const XcodeSelect& xcodeSelect,
                                                        const QString& tempDir)
{
    // Resolves the Xcode folder against the configured applications folder, then builds the
    // environment with it.
    return environmentFor(base, resolveDeveloperDir(base, xcodeSelect, Settings::current().applicationsDir), tempDir);
}

QProcessEnvironment IPAExportExecutor::environmentFor(const QProcessEnvironment& base, const QString& developerDir,
                                                      const QString& tempDir)
{
    QProcessEnvironment env = base;
    // English UTF-8 messages keep the output matchable by classifyLine, and NSUnbufferedIO makes
    // lines arrive as they are printed.
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("NSUnbufferedIO"), QStringLiteral("YES"));
    env.insert(QStringLiteral("PATH"), buildPath(base.value(QStringLiteral("PATH"))));
    // A DEVELOPER_DIR already set in the base wins. Otherwise the resolved folder is inserted, or
    // the variable is removed when none was found, so an empty value is never passed on.
    if (base.value(QStringLiteral("DEVELOPER_DIR")).isEmpty()) {
        if (developerDir.isEmpty())
            env.remove(QStringLiteral("DEVELOPER_DIR"));
        else
            env.insert(QStringLiteral("DEVELOPER_DIR"), developerDir);
    }
    // TMPDIR is filled in only when it is missing or empty.
    if (base.value(QStringLiteral("TMPDIR")).isEmpty())
        env.insert(QStringLiteral("TMPDIR"), tempDir);
    return env;
}

namespace {

bool holdsXcodebuild(const QString& developerDir)
{
    // A regular file at usr/bin/xcodebuild is what separates a usable Developer folder from one
    // without that tool.
    return QFileInfo(developerDir + QStringLiteral("/usr/bin/xcodebuild")).isFile();
}

// The version an Xcode bundle states (Contents/version.plist, else Contents/Info.plist), else
// the one its name carries ("Xcode_16.2.app"); 0 when there is none.
QVersionNumber bundleVersion(const QString& app)
{
    // version.plist is tried first. A file that cannot be opened, or has no parsable
    // CFBundleShortVersionString, falls through to the next.
    for (const QString& file : {QStringLiteral("/Contents/version.plist"), QStringLiteral("/Contents/Info.plist")}) {
        QFile plistFile(app + file);
        if (!plistFile.open(QIODevice::ReadOnly))
            continue;
        // At most 1 MiB of the plist is read.
        const propertylist::Node plist = propertylist::parse(plistFile.read(1024 * 1024));
        if (const auto version = propertylist::dictionaryString(plist, "CFBundleShortVersionString")) {
            const QVersionNumber number = QVersionNumber::fromString(*version);
            if (!number.isNull())
                return number;
        }
    }
    // The first run of digits and dots in the bundle's name: "Xcode_16.2.app" gives 16.2, while
    // "Xcode.app" or "Xcode-beta.app" give 0.
    static const QRegularExpression inName(QStringLiteral("(\\d+(?:\\.\\d+)*)"));
    const QRegularExpressionMatch match = inName.match(QFileInfo(app).fileName());
    return match.hasMatch() ? QVersionNumber::fromString(match.captured(1)) : QVersionNumber(0);
}

} // namespace

QString IPAExportExecutor::newestXcodeDeveloperDir(const QString& applicationsDir)
{
    QString best;
    QVersionNumber bestVersion;
    // Xcode*.app folders in name order; those without xcodebuild are skipped.
    const QFileInfoList apps = QDir(applicationsDir).entryInfoList({QStringLiteral("Xcode*.app")}, QDir::Dirs | QDir::NoDotAndDotDot,
                                                                   QDir::Name);
    for (const QFileInfo& app : apps) {
        const QString developerDir = app.absoluteFilePath() + QStringLiteral("/Contents/Developer");
        if (!holdsXcodebuild(developerDir))
            continue;
        const QVersionNumber version = bundleVersion(app.absoluteFilePath());
        // Only a strictly greater version replaces the current choice, so between equal versions
        // the first by name stays. The first usable bundle is taken even at version 0, and the
        // result is empty when none qualifies.
        if (best.isEmpty() || QVersionNumber::compare(version, bestVersion) > 0) {
            best = developerDir;
            bestVersion = version;
        }
    }
    return best;
}

QString IPAExportExecutor::resolveDeveloperDir(const QProcessEnvironment& base, const XcodeSelect& xcodeSelect,
                                               const QString& applicationsDir, QString* note)
{
    // A DEVELOPER_DIR set by the caller is returned without any check.
    const QString chosen = base.value(QStringLiteral("DEVELOPER_DIR"));
    if (!chosen.isEmpty())
        return chosen;

    QString selected;
    // A missing callback or any failure of xcode-select leaves selected empty, which leads to the
    // standard location below.
    try {
        if (xcodeSelect)
            selected = xcodeSelect().trimmed();
    } catch (...) {
        selected.clear();
    }
    if (!selected.isEmpty()) {
        // An xcode-select folder that holds xcodebuild is used as it is.
        if (holdsXcodebuild(selected))
            return selected;
        // xcode-select names the Command Line Tools (/Library/Developer/CommandLineTools): their
        // xcodebuild only says "tool 'xcodebuild' requires Xcode". An installed Xcode is used instead.
        const QString xcode = newestXcodeDeveloperDir(applicationsDir);
        if (xcode.isEmpty()) {
            throw IPAExportExecutorError(QStringLiteral("未找到 Xcode：xcode-select 当前指向 ") + selected
                                         + QStringLiteral("，那里只有命令行工具（Command Line Tools），无法 Archive。请先安装 Xcode，"
                                                          "再执行 sudo xcode-select -s /Applications/Xcode.app/Contents/Developer 选择它后重试"));
        }
        // note is optional; when given, it receives the substitution text for the caller to log.
        if (note)
            *note = QStringLiteral("xcode-select 指向命令行工具（") + selected + QStringLiteral("），改用 ") + xcode;
        return xcode;
    }

    // Without an xcode-select answer, /Applications-style Xcode.app is preferred when its
    // Developer folder exists, checked only as a folder. Otherwise the newest bundle is used, and
    // the result may be empty.
    const QString standard = QDir(applicationsDir).filePath(QStringLiteral("Xcode.app/Contents/Developer"));
    if (QFileInfo(standard).isDir())
        return standard;
    return newestXcodeDeveloperDir(applicationsDir);
}

QProcessEnvironment IPAExportExecutor::buildEnvironment()
{
    const QString xcodeSelectPath = Settings::current().tools.path(Tool::xcodeSelect);
    return buildEnvironment(
        QProcessEnvironment::systemEnvironment(),
        [xcodeSelectPath] { return ScriptRunner::runShell({xcodeSelectPath, QStringLiteral("-p")}); },
        QDir::tempPath());
}

XcodeToolchain IPAExportExecutor::findToolchain(Logger& logger, const QString& stage)
{
    const Settings& settings = Settings::current();
    const QString xcodeSelectPath = settings.tools.path(Tool::xcodeSelect);
    const QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    QString note;
    XcodeToolchain toolchain;
    // The same resolution as buildEnvironment, but it also collects the note and throws when
    // xcode-select points at Command Line Tools and no Xcode is installed.
    toolchain.developerDir = resolveDeveloperDir(
        base, [xcodeSelectPath] { return ScriptRunner::runShell({xcodeSelectPath, QStringLiteral("-p")}); },
        settings.applicationsDir, &note);
    if (!note.isEmpty())
        logger.log(note, LogLevel::info, stage);

    QByteArray out;
    int status = -1;
    // The version query never fails the run: a throw or a non-zero status leaves the version empty
    // and only a warning is logged. Standard error is discarded.
    try {
        status = ScriptRunner::runStreamingChannels(settings.tools.path(Tool::xcodebuild), {QStringLiteral("-version")},
                                                    QString(), environmentFor(base, toolchain.developerDir, QDir::tempPath()),
                                                    [&out](const QByteArray& chunk) { out += chunk; }, [](const QByteArray&) {});
    } catch (const std::exception&) {
        status = -1;
    }
    if (status == 0)
        toolchain.version = XcodeVersion::parse(QString::fromUtf8(out));
    if (toolchain.version) {
        QString line = QStringLiteral("Xcode 版本：") + toolchain.version->text();
        if (!toolchain.version->build.isEmpty())
            line += QStringLiteral("（") + toolchain.version->build + QStringLiteral("）");
        logger.log(line, LogLevel::info, stage);
    } else {
        logger.log(QStringLiteral("无法读取 Xcode 版本（xcodebuild -version），导出方式按默认名称"), LogLevel::warn, stage);
    }
    return toolchain;
}

QProcessEnvironment IPAExportExecutor::environment() const
{
    // Without a toolchain, developerDir is empty, so environmentFor drops DEVELOPER_DIR unless the
    // process already has one.
    const QString developerDir = m_config.toolchain ? m_config.toolchain->developerDir : QString();
    return environmentFor(QProcessEnvironment::systemEnvironment(), developerDir, QDir::tempPath());
}

void IPAExportExecutor::runXcodebuild(const QString& stage, const QStringList& arguments)
{
    // The fallback resolves the Xcode folder again on every call; run() sets the toolchain before
    // its first xcodebuild.
    const QProcessEnvironment env = m_config.toolchain ? environment() : buildEnvironment();
    const QString developerDir = env.value(QStringLiteral("DEVELOPER_DIR"));
    m_logger.log(QStringLiteral("xcodebuild 环境：DEVELOPER_DIR=") + (developerDir.isEmpty() ? QStringLiteral("-") : developerDir),
                 LogLevel::info, stage);

    // Each pipe has its own reader, so that a line is never made of pieces of both.
    PipeReader out(m_logger, stage);
    PipeReader err(m_logger, stage);
    // `-quiet` cuts xcodebuild's own progress output. The working directory is the folder that
    // holds the .xcodeproj.
    const int status = ScriptRunner::runStreamingChannels(
        Settings::current().tools.path(Tool::xcodebuild), QStringList{QStringLiteral("-quiet")} + arguments,
        QFileInfo(m_config.project.xcodeprojPath).absolutePath(), env, [&out](const QByteArray& chunk) { out.feed(chunk); },
        [&err](const QByteArray& chunk) { err.feed(chunk); });
    // After the process has ended, each pipe's last line without a line feed is delivered.
    out.finish();
    err.finish();
    // The failure is thrown only after all output has been logged, so the diagnostics appear
    // before the error.
    if (status != 0)
        throw IPAExportExecutorError(QStringLiteral("xcodebuild 失败（exit ") + QString::number(status) + QStringLiteral("）"));
}

QString IPAExportExecutor::collectIPA(const QString& exportDir, ExportMethod method, QString* baseName)
{
    QString ipaName;
    // The first .ipa in name order, hidden entries included; any further .ipa is ignored.
    for (const QString& entry : visibleEntries(exportDir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (QFileInfo(entry).suffix() == QLatin1String("ipa")) {
            ipaName = entry;
            break;
        }
    }
    if (ipaName.isEmpty())
        throw IPAExportExecutorError(QStringLiteral("未找到导出的 IPA 文件"));

    // The app's Info.plist is read from the archive, not from the IPA, to build the output name.
    const QString applications = m_archivePath + QStringLiteral("/Products/Applications");
    QString appName;
    for (const QString& entry : visibleEntries(applications, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (QFileInfo(entry).suffix() == QLatin1String("app")) {
            appName = entry;
            break;
        }
    }
    if (appName.isEmpty())
        throw IPAExportExecutorError(QStringLiteral("Archive 中未找到 .app"));

    QFile infoFile(applications + QLatin1Char('/') + appName + QStringLiteral("/Info.plist"));
    if (!infoFile.open(QIODevice::ReadOnly))
        throw SystemError(infoFile.errorString() + QStringLiteral("：") + infoFile.fileName());
    const propertylist::Node plist = propertylist::parse(infoFile.readAll());
    // A null node means the plist could not be parsed.
    if (!plist)
        throw IPAExportExecutorError(QStringLiteral("无法读取 App 的 Info.plist"));

    *baseName = outputBaseName(propertylist::dictionaryString(plist, "CFBundleDisplayName"),
                               propertylist::dictionaryString(plist, "CFBundleName"),
                               propertylist::dictionaryString(plist, "CFBundleShortVersionString"),
                               propertylist::dictionaryString(plist, "CFBundleVersion"), method, m_clock());

    // Other projects of the same parent folder export into the same IPAOutput, maybe at this very
    // moment and with the same app name and versions: the IPA keeps a name of its own.
    const QString source = exportDir + QLatin1Char('/') + ipaName;
    // publishOutput may pick a different name when this one is taken, so baseName is reset from
    // the published file. completeBaseName strips only ".ipa", which keeps versions such as "1.2"
    // intact, and the dSYM zip then follows the IPA's final name.
    const QString destination =
        publishOutput(source, m_config.outputDir, *baseName, QStringLiteral(".ipa"), m_runStart, true, ownerFolder());
    *baseName = QFileInfo(destination).completeBaseName();
    return destination;
}

void IPAExportExecutor::packDSYMs(const QString& baseName)
{
    const QString dsyms = m_archivePath + QStringLiteral("/dSYMs");
    if (!QFileInfo(dsyms).isDir())
        throw IPAExportExecutorError(QStringLiteral("Archive 中未找到 dSYMs"));
    // Bundles are counted only to choose the suffix: none or one gives ".dSYM.zip", two or more
    // give ".dSYMs.zip".
    int bundles = 0;
    for (const QString& entry : visibleEntries(dsyms, QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (QFileInfo(entry).suffix() == QLatin1String("dSYM"))
            ++bundles;
    }
    const QString suffix = bundles <= 1 ? QStringLiteral(".dSYM.zip") : QStringLiteral(".dSYMs.zip");
    // Packed in the run's own build folder, then put beside its IPA under the IPA's name.
    const QString zipPath = m_buildDir + QLatin1Char('/') + baseName + suffix;
    // Removed first because `zip -r` adds to an existing archive instead of replacing it.
    if (FileOps::exists(zipPath))
        FileOps::removeAll(zipPath);

    QByteArray output;
    // zip runs inside the archive folder with the relative name "dSYMs", so every entry in the zip
    // starts with dSYMs/ rather than the full path.
    const int status = ScriptRunner::runStreaming(Settings::current().tools.path(Tool::zip),
                                                  {QStringLiteral("-r"), zipPath, QStringLiteral("dSYMs")}, m_archivePath,
                                                  QProcessEnvironment::systemEnvironment(),
                                                  [&output](const QByteArray& chunk) { output += chunk; });
    if (status != 0)
        throw IPAExportExecutorError(QStringLiteral("dSYM 打包失败：") + decodeUtf8(output).value_or(QString()));
    const QString published = publishOutput(zipPath, m_config.outputDir, baseName, suffix, m_runStart, true, ownerFolder());
    m_logger.log(QStringLiteral("📦 dSYM 已导出：") + QFileInfo(published).fileName(), LogLevel::info, kDsym);
}

PackageExpectations IPAExportExecutor::expectationsFor(const SigningConfig& signing, const AppBuildInfo& info)
{
    PackageExpectations expected;
    // A wildcard bundle ID says nothing about the app's identifier, so no identifier is expected
    // in that case.
    if (!signing.bundleID.contains(QLatin1Char('*')))
        expected.identifier = signing.bundleID;
    expected.version = info.marketingVersion;
    expected.build = info.buildNumber;
    expected.displayName = info.displayName;
    expected.profileUUID = signing.provisioningUUID;
    expected.teamID = signing.teamID;
    expected.method = rawValue(signing.exportMethod);
    expected.release = true;
    return expected;
}

void IPAExportExecutor::verifyExports()
{
    m_logger.log(QStringLiteral("校验导出的 IPA"), LogLevel::info, kVerify);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // IPAs and configurations are paired by index: run() appends one IPA per configuration in
    // order, so the i-th IPA belongs to the i-th signing. The loop stops at the shorter list.
    for (qsizetype i = 0; i < m_generatedIPAs.size() && i < m_config.signings.size(); ++i) {
        const PackageReport report =
            IpaVerifier::verify(m_generatedIPAs.at(i), expectationsFor(m_config.signings.at(i), m_config.appInfo), now);
        verification::logReport(m_logger, report, kVerify);
        m_reports.append(report);
    }
    // The report is written before the failure check, so a failing run still leaves a report.
    m_reportPath = verification::writeReportFile(m_config.outputDir, m_reports, m_clock());
    m_logger.log(QStringLiteral("📝 校验报告：") + m_reportPath, LogLevel::info, kVerify);
    // A package that fails a check is not handed over; it stays where it is for the user to look at.
    verification::throwIfFailed(m_reports);
}

QString IPAExportExecutor::ownerFolder() const
{
    // When no project folder is set, the folder of the .xcodeproj is used. Its name becomes part
    // of the build folder's name.
    return m_config.project.projectFolder.isEmpty() ? QFileInfo(m_config.project.xcodeprojPath).absolutePath()
                                                    : m_config.project.projectFolder;
}

namespace {

// Replaces `target` by `source` (a file or folder of the run's build folder). Best effort: a
// concurrent export of another project may be doing the same; the packages never depend on it.
void keepBesideOutput(const QString& source, const QString& target)
{
    // If the old target cannot be removed, the source stays in the build folder and is deleted
    // with it later.
    try {
        if (FileOps::exists(target))
            FileOps::removeAll(target);
    } catch (...) {
        return;
    }
    // A rename that fails likewise leaves the source to the build folder's removal.
    QDir().rename(source, target);
}

} // namespace

void IPAExportExecutor::run()
{
    // Held for the whole run. It throws before any state is reset when another export is already
    // running.
    RunningFlag flag;
    // Results of an earlier run of the same object are cleared before anything new is recorded.
    m_generatedIPAs.clear();
    m_reports.clear();
    m_reportPath.clear();
    // One look at the installed Xcode per export: its folder for every run and its version for the
    // export options' method names.
    if (!m_config.toolchain)
        m_config.toolchain = findToolchain(m_logger, kClean);

    // The absolute path is stored back, so every later path, the report and the reveal use it.
    const QString outputDir = QDir(m_config.outputDir).absolutePath();
    m_config.outputDir = outputDir;
    FileOps::makePath(outputDir);
    // The run's start time, passed to publishOutput with each file it publishes.
    m_runStart = QDateTime::currentDateTime();
    // Every project of the parent folder exports into this IPAOutput: each builds in a folder of
    // its own (two runs of one project are kept apart by the project lock), with its archive and
    // export folders inside, so concurrent exports never touch each other's files.
    m_buildDir = outputDir + QStringLiteral("/.CorvaneBuild_") + QFileInfo(ownerFolder()).fileName();
    // A build folder left by an earlier run of this project is wiped first.
    if (FileOps::exists(m_buildDir))
        FileOps::removeAll(m_buildDir);
    FileOps::makePath(m_buildDir);
    const QString derivedData = m_buildDir + QStringLiteral("/DerivedData");
    m_archivePath = m_buildDir + QStringLiteral("/build.xcarchive");
    const QString xcodeproj = m_config.project.xcodeprojPath;
    const QString scheme = m_config.project.scheme;
    const QString destination = QStringLiteral("generic/platform=iOS");

    m_logger.log(QStringLiteral("临时构建目录：") + m_buildDir, LogLevel::info, kClean);
    m_logger.log(QStringLiteral("Clean 工程"), LogLevel::info, kClean);
    // A failed clean is only a warning, and the export goes on.
    try {
        runXcodebuild(kClean, {QStringLiteral("clean"), QStringLiteral("-project"), xcodeproj, QStringLiteral("-scheme"), scheme,
                               QStringLiteral("-destination"), destination, QStringLiteral("-derivedDataPath"), derivedData});
    } catch (...) {
        m_logger.log(QStringLiteral("Clean 失败，继续导出：") + describeException(std::current_exception()), LogLevel::warn, kClean);
    }

    // Copied out of the list; an empty list throws here, after the clean.
    const SigningConfig archiveWith = archiveSigning(m_config.signings);

    const QString script = Settings::current().scriptPath(QStringLiteral("ipa_config_signing"));
    // A missing script is logged and thrown before any archive is made.
    if (!QFileInfo(script).isFile()) {
        const QString message = QStringLiteral("缺少 Ruby 脚本：ipa_config_signing.rb");
        m_logger.log(message, LogLevel::error, kRuby);
        throw IPAExportExecutorError(message);
    }
    // The script gets the project, the scheme, and the archive configuration's team, profile name
    // and bundle ID; its output is logged under SIGN.
    ScriptRunner::run(ScriptExecutable::ruby, script,
                      {xcodeproj, scheme, archiveWith.teamID, archiveWith.profileName, archiveWith.bundleID}, &m_logger, kSign);

    m_logger.log(QStringLiteral("Archive（generic iOS）"), LogLevel::info, kArchive);
    // Signing settings given on the command line override the project's own for this archive.
    runXcodebuild(kArchive, {QStringLiteral("archive"), QStringLiteral("-project"), xcodeproj, QStringLiteral("-scheme"), scheme,
                             QStringLiteral("-archivePath"), m_archivePath, QStringLiteral("-destination"), destination,
                             QStringLiteral("-derivedDataPath"), derivedData, QStringLiteral("CODE_SIGN_STYLE=Manual"),
                             QStringLiteral("DEVELOPMENT_TEAM=") + archiveWith.teamID,
                             QStringLiteral("CODE_SIGN_IDENTITY=") + archiveWith.codeSignIdentity});

    for (const SigningConfig& signing : m_config.signings) {
        const QString raw = rawValue(signing.exportMethod);
        // Folders and options files are named by the method's raw value only.
        const QString exportDir = m_buildDir + QStringLiteral("/export_") + raw;
        m_logger.log(QStringLiteral("导出 ") + raw.toUpper(), LogLevel::info, kExport);

        const QString optionsPath = m_buildDir + QStringLiteral("/exportOptions_") + raw + QStringLiteral(".plist");
        QSaveFile options(optionsPath);
        // exportOptionsMethod turns the method into the name the detected Xcode version expects.
        // QSaveFile replaces the file only on a full commit, and any failed step throws with the
        // file's error text.
        if (!options.open(QIODevice::WriteOnly) || options.write(exportOptionsPlist(signing, exportOptionsMethod(signing.exportMethod, m_config.toolchain->version))) < 0 || !options.commit())
            throw SystemError(options.errorString() + QStringLiteral("：") + optionsPath);

        runXcodebuild(kExport, {QStringLiteral("-exportArchive"), QStringLiteral("-archivePath"), m_archivePath,
                                QStringLiteral("-exportPath"), exportDir, QStringLiteral("-exportOptionsPlist"), optionsPath});

        QString baseName;
        // collectIPA replaces baseName with the published name, which the dSYM zip then uses.
        const QString ipa = collectIPA(exportDir, signing.exportMethod, &baseName);
        m_generatedIPAs.append(ipa);
        m_logger.log(QStringLiteral("✅ 生成 ") + QFileInfo(ipa).fileName(), LogLevel::info, kExport);

        // Only App Store exports pack dSYMs.
        if (signing.exportMethod == ExportMethod::appStore)
            packDSYMs(baseName);
    }

    // The export options and export folders stay in the output folder for inspection, as the
    // latest export of their type left them.
    for (const SigningConfig& signing : m_config.signings) {
        const QString raw = rawValue(signing.exportMethod);
        // Moved only after every export has finished; an earlier copy of the same type in the
        // output folder is replaced.
        keepBesideOutput(m_buildDir + QStringLiteral("/exportOptions_") + raw + QStringLiteral(".plist"),
                         outputDir + QStringLiteral("/exportOptions_") + raw + QStringLiteral(".plist"));
        keepBesideOutput(m_buildDir + QStringLiteral("/export_") + raw, outputDir + QStringLiteral("/export_") + raw);
    }
    // Cleanup failures are swallowed: the archive is removed first, then the whole build folder.
    try {
        FileOps::removeAll(m_archivePath);
    } catch (...) {
    }
    m_logger.log(QStringLiteral("🧹 已清理 xcarchive"), LogLevel::info, kCleanup);
    try {
        FileOps::removeAll(m_buildDir);
    } catch (...) {
    }
    m_logger.log(QStringLiteral("🧹 已清理 Corvane 临时构建目录"), LogLevel::info, kCleanup);

    // Runs after cleanup, on the published IPAs. A failing check throws here, which skips the
    // completion lines and the reveal.
    verifyExports();

    QStringList raws;
    for (const SigningConfig& signing : m_config.signings)
        raws << rawValue(signing.exportMethod);
    m_logger.log(QStringLiteral("📂 IPA 输出目录：") + outputDir, LogLevel::info, kDone);
    m_logger.log(QStringLiteral("🎉🎉🎉 ") + raws.join(QStringLiteral(" + ")) + QStringLiteral(" 全部导出完成 🎉🎉🎉"), LogLevel::info, kDone);

    if (m_reveal) {
        // A single IPA is revealed as that file with true; several are shown as the output folder
        // with false.
        if (m_generatedIPAs.size() == 1)
            m_reveal(m_generatedIPAs.first(), true);
        else
            m_reveal(outputDir, false);
    }
}

} // namespace corvane
