/*
 * Updates an Android template project in place from a downloaded template. run checks that the
 * folder holds AndroidManifest.xml, backs the project up, and reads the assetPacks block from the
 * project's own build.gradle before anything is overwritten. It then downloads and unpacks the
 * template into a work folder and builds a SyncPlan against the unchanged project. execute carries
 * that plan out through ProjectWriter. Both planning and execution first call refuseLinkedFolders,
 * so a project folder that is a link leading out of the project stops the update before any
 * change. The Gradle helpers are pure text functions, so they can be tested on strings alone.
 */
#include "AndroidTemplateUpdater.h"

#include "core/ArchiveExtractor.h"
#include "core/BackupManager.h"
#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/TempSDKManager.h"
#include "template/SyncPlan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <functional>

namespace corvane {

namespace {

const QString kDomain = QStringLiteral("AndroidTemplateUpdater");
// Stage tags passed to Logger and SyncPlan with each log line, one for each phase of run.
const QString kInit = QStringLiteral("INIT");
const QString kBackup = QStringLiteral("BACKUP");
const QString kAssetPack = QStringLiteral("ASSET-PACK");
const QString kSdk = QStringLiteral("SDK");
const QString kSync = QStringLiteral("SYNC");
const QString kDone = QStringLiteral("DONE");

// Callers throw the result; run and downloadAndUnpack use codes -1, -2 and -4 to -7.
DomainError updaterError(int code, const QString& description) { return DomainError(kDomain, code, description); }

// Returns nothing when the file cannot be opened or when its bytes are not valid UTF-8, which
// decoder.hasError catches. A build.gradle in another encoding is therefore treated as having no
// asset packs.
std::optional<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// QSaveFile writes to a temporary file and commit moves it over `path`. A failed write leaves the
// old file as it was, and write errors make commit return false.
bool writeBytesAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

// One CRLF anywhere decides the style. For example, "a\r\nb\nc" gives "\r\n"; a file with no CRLF,
// including an empty one, gives "\n".
QString lineBreakOf(const QString& text)
{
    return text.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

// Direct entries of a folder without hidden ones, in name order (dangling links included).
QStringList visibleEntries(const QString& dir)
{
    // QDir::System is what keeps broken symlinks in the list. QDir::Hidden is absent, so
    // dot-entries are skipped.
    return QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Copies template entries into the project without ever following a link out of the project.
class ProjectWriter {
public:
    // The root is resolved once, so each check compares link-free paths.
    explicit ProjectWriter(const QString& projectRoot)
        : m_rootCanonical(QFileInfo(projectRoot).canonicalFilePath())
    {
    }

    // True when the link at `path` leads to a folder inside the project, so writing through it
    // stays in the project (and in its backup).
    bool linkStaysInside(const QString& path) const
    {
        const QFileInfo target(path);
        const QString canonical = target.canonicalFilePath();
        // A dangling link has an empty canonical path and is refused. The appended '/' keeps
        // "/work/proj2" from matching the root "/work/proj". A link to the root itself fails too,
        // because its canonical path equals the root with no trailing slash.
        return target.isDir() && !canonical.isEmpty() && canonical.startsWith(m_rootCanonical + QLatin1Char('/'));
    }

    // Makes `path` a folder that can be written into. A link the project keeps there is used when
    // it leads to a folder inside the project. Any other link is the game's own (a shared assets
    // folder, say): replacing it would silently detach the game's files, and writing through it
    // would change files outside the project, so the update refuses. The sync checks every folder
    // before its first change (see linkedFolderLeavingProject); this is the last line of defence.
    void ensureFolder(const QString& path) const
    {
        if (FileOps::isSymLink(path) && !linkStaysInside(path))
            throw linkedFolderError(path);
        // When an inside link is kept, makePath works through it on the folder it points to.
        FileOps::makePath(path);
    }

    // Static so that refuseLinkedFolders can throw the same error before any change is made.
    static SystemError linkedFolderError(const QString& path)
    {
        return SystemError(QStringLiteral("拒绝写入工程目录之外的位置（符号链接指向工程外）：") + path);
    }

    void ensureParent(const QString& path) const { ensureFolder(QFileInfo(path).absolutePath()); }

    // Folders merge; a file or link replaces what is at the destination. Nothing that only the
    // project has is removed.
    void mergeCopy(const QString& source, const QString& destination) const
    {
        // Only a real folder is descended into. A link in the template takes the file branch and
        // is copied as an entry.
        if (FileOps::isRealDir(source)) {
            ensureFolder(destination);
            for (const QString& name : visibleEntries(source))
                mergeCopy(source + QLatin1Char('/') + name, destination + QLatin1Char('/') + name);
            return;
        }
        ensureParent(destination);
        // Whatever sits at the destination (file, folder or link) is removed first, so the copy
        // replaces it whole.
        FileOps::removeAll(destination);
        FileOps::copyEntry(source, destination);
    }

    // Like mergeCopy, but a file the project already has is left alone.
    void addMissing(const QString& source, const QString& destination) const
    {
        if (FileOps::isRealDir(source)) {
            ensureFolder(destination);
            for (const QString& name : visibleEntries(source))
                addMissing(source + QLatin1Char('/') + name, destination + QLatin1Char('/') + name);
            return;
        }
        // Any existing entry counts, whatever its kind, so a project file blocks the template file
        // of the same name.
        if (FileOps::exists(destination))
            return;
        ensureParent(destination);
        FileOps::copyEntry(source, destination);
    }

private:
    // Canonical (link-resolved) path of the project root; every containment check compares against
    // it.
    QString m_rootCanonical;
};

} // namespace

// Only a reference to the downloader is kept, so it must outlive the updater.
AndroidTemplateUpdater::AndroidTemplateUpdater(Downloader& downloader, ToolPaths tools)
    : m_downloader(downloader), m_tools(std::move(tools))
{
}

QStringList AndroidTemplateUpdater::extractModules(const QString& text)
{
    // Either quote kind opens and closes the match, and duplicates are kept. For example, "include
    // ':app', \":pack1\"" gives [":app", ":pack1"].
    static const QRegularExpression pattern(QStringLiteral("['\"](:[^'\"]+)['\"]"));
    QStringList modules;
    auto it = pattern.globalMatch(text);
    while (it.hasNext())
        modules << it.next().captured(1);
    return modules;
}

std::optional<AndroidTemplateUpdater::AssetPacks> AndroidTemplateUpdater::detectAssetPacks(const QString& buildGradle)
{
    // Multiline and dot-all, with a lazy body that ends at the first ']' after '='. Trailing
    // blanks and one line break are included, so the block is whole lines. Only the first
    // occurrence is taken. For example, "    assetPacks = [':p1', ':p2']\n" gives modules [":p1",
    // ":p2"].
    static const QRegularExpression pattern(QStringLiteral("(?ms)^[ \\t]*assetPacks[ \\t]*=[ \\t]*\\[.*?\\][ \\t]*\\r?\\n?"));
    const QRegularExpressionMatch match = pattern.match(buildGradle);
    if (!match.hasMatch())
        return std::nullopt;
    AssetPacks packs;
    packs.block = match.captured(0);
    packs.modules = extractModules(packs.block);
    return packs;
}

QString AndroidTemplateUpdater::reindent(const QString& block, const QString& indent, const QString& lineBreak)
{
    QString normalised = block;
    // Both CRLF and lone CR become '\n' so that a single split handles every style; the caller's
    // lineBreak is put back when joining.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };

    QStringList lines;
    for (const QString& line : normalised.split(QLatin1Char('\n'))) {
        // An empty line also passes all_of, so empty and whitespace-only lines are both dropped.
        if (std::all_of(line.begin(), line.end(), isBlank))
            continue;
        lines << line;
    }
    // -1 means no line has been measured yet; after the loop it holds the smallest leading run of
    // spaces and tabs.
    qsizetype common = -1;
    for (const QString& line : lines) {
        qsizetype leading = 0;
        while (leading < line.size() && isBlank(line[leading]))
            ++leading;
        common = common < 0 ? leading : std::min(common, leading);
    }
    QStringList result;
    for (QString line : lines) {
        // With no lines left, common stays -1 and is clamped to 0, and the result is just one
        // lineBreak. For example, "  a = [\n    ':p'\n  ]" with indent "    " has common 2 and
        // becomes "    a = [\n      ':p'\n    ]\n".
        line.remove(0, std::max<qsizetype>(common, 0));
        while (!line.isEmpty() && isBlank(line.back()))
            line.chop(1);
        result << indent + line;
    }
    // The trailing lineBreak lets the block be inserted right before another line.
    return result.join(lineBreak) + lineBreak;
}

std::optional<QString> AndroidTemplateUpdater::restoreAssetPacks(const QString& buildGradle, const QString& block)
{
    const QString lineBreak = lineBreakOf(buildGradle);
    // captured(1) is the marker's indentation. The block takes that indentation and is placed
    // before the marker, and captured(0) is appended so the marker line stays.
    static const QRegularExpression marker(QStringLiteral("(?m)^([ \\t]*)\\/\\*\\*android\\*\\*\\/[ \\t]*\\r?\\n?"));
    const QRegularExpressionMatch markerMatch = marker.match(buildGradle);
    if (markerMatch.hasMatch()) {
        QString text = buildGradle;
        text.replace(markerMatch.capturedStart(0), markerMatch.capturedLength(0),
                     reindent(block, markerMatch.captured(1), lineBreak) + markerMatch.captured(0));
        return text;
    }
    // Used only when there is no marker. [^\n]* takes the rest of the "android {" line, so the
    // block goes on the next line, indented four spaces deeper than "android". For example,
    // "android {\n" at column 0 gives block lines starting with "    ".
    static const QRegularExpression android(QStringLiteral("(?m)^([ \\t]*)android[ \\t]*\\{[^\\n]*(?:\\n|$)"));
    const QRegularExpressionMatch androidMatch = android.match(buildGradle);
    if (androidMatch.hasMatch()) {
        QString text = buildGradle;
        text.insert(androidMatch.capturedEnd(0), reindent(block, androidMatch.captured(1) + QStringLiteral("    "), lineBreak));
        return text;
    }
    // Neither anchor was found; planBuildGradleRestore logs a warning and leaves the file alone.
    return std::nullopt;
}

QStringList AndroidTemplateUpdater::missingIncludes(const QString& settingsGradle, const QStringList& packModules)
{
    QSet<QString> existing;
    // Splitting on '\n' leaves a '\r' at the end of CRLF lines. Only spaces and tabs are trimmed,
    // but the quoted-module pattern does not depend on line ends.
    for (const QString& line : settingsGradle.split(QLatin1Char('\n'))) {
        qsizetype start = 0, end = line.size();
        while (start < end && (line[start] == QLatin1Char(' ') || line[start] == QLatin1Char('\t')))
            ++start;
        while (end > start && (line[end - 1] == QLatin1Char(' ') || line[end - 1] == QLatin1Char('\t')))
            --end;
        const QString trimmed = line.mid(start, end - start);
        // Line comments and lines without "include" contribute nothing, so a commented-out include
        // counts as missing.
        if (trimmed.isEmpty() || trimmed.startsWith(QStringLiteral("//")) || !trimmed.contains(QStringLiteral("include")))
            continue;
        for (const QString& module : extractModules(trimmed))
            existing.insert(module);
    }
    // ":app" is always required first, and pack modules follow in order without repeats. For
    // example, packs [":p1", ":app"] with existing {":app"} leave [":p1"].
    QStringList required{QStringLiteral(":app")};
    for (const QString& module : packModules)
        if (!required.contains(module))
            required << module;
    QStringList missing;
    for (const QString& module : required)
        if (!existing.contains(module))
            missing << module;
    return missing;
}

QString AndroidTemplateUpdater::appendIncludes(const QString& settingsGradle, const QStringList& missing)
{
    const QString lineBreak = lineBreakOf(settingsGradle);
    QString text = settingsGradle;
    // A last line without a break gets one in the file's style first, so the new includes start on
    // their own line. Empty text gets no leading break.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1Char('\r')))
        text += lineBreak;
    QStringList lines;
    for (const QString& module : missing)
        lines << QStringLiteral("include '") + module + QStringLiteral("'");
    // For example, "include ':app'" with missing [":p1"] becomes "include ':app'\ninclude
    // ':p1'\n". An empty list would still add a break; planSettingsIncludes calls this only when
    // something is missing.
    return text + lines.join(lineBreak) + lineBreak;
}

QString AndroidTemplateUpdater::archiveFileName(const QUrl& url)
{
    // downloadAndUnpack picks the unpacker from the extension of this name.
    return TempSDKManager::archiveFileName(url, QStringLiteral("android_sdk"));
}

std::optional<QString> AndroidTemplateUpdater::findTemplateRoot(const QString& workFolder)
{
    const QString manifest = QStringLiteral("/AndroidManifest.xml");
    if (FileOps::exists(workFolder + manifest))
        return workFolder;
    // The search goes one level deep only, in name order; QDir::Dirs without Hidden skips
    // dot-folders. This handles archives that wrap the project in one top folder.
    for (const QString& name : QDir(workFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString candidate = workFolder + QLatin1Char('/') + name;
        if (FileOps::exists(candidate + manifest))
            return candidate;
    }
    return std::nullopt;
}

QString AndroidTemplateUpdater::run(const QString& projectRoot, const QUrl& templateUrl, Logger& logger,
                                 const CancelToken& cancel)
{
    // Absolute and cleaned so that every later concatenation and comparison uses one spelling of
    // the root.
    const QString root = QDir::cleanPath(QFileInfo(projectRoot).absoluteFilePath());
    logger.log(QStringLiteral("开始 Android 模板更新"), LogLevel::info, kInit);
    logger.log(QStringLiteral("工程路径：") + root, LogLevel::info, kInit);

    // Both checks run before the backup, so a refused folder is never copied or changed.
    if (!QFileInfo(root).isDir())
        throw updaterError(-1, QStringLiteral("工程目录不存在"));
    const QString manifest = root + QStringLiteral("/AndroidManifest.xml");
    if (!FileOps::exists(manifest))
        throw updaterError(-2, QStringLiteral("未找到 AndroidManifest.xml：") + manifest);

    logger.log(QStringLiteral("开始备份工程"), LogLevel::info, kBackup);
    // The backup is made before the first change; its path is what run returns.
    const QString backup = BackupManager::createBackup(root);
    logger.log(QStringLiteral("备份完成：") + backup, LogLevel::info, kBackup);

    // Read now, because the sync may replace build.gradle with the template's copy, which lacks
    // the game's block.
    const std::optional<AssetPacks> packs = readAssetPacks(root);
    if (packs) {
        logger.log(QStringLiteral("检测到 AAB 分包配置：")
                       + (packs->modules.isEmpty() ? QStringLiteral("(未解析到模块名)") : packs->modules.join(QStringLiteral(", "))),
                   LogLevel::info, kAssetPack);
    }

    logger.log(QStringLiteral("⬇️ 开始下载模板工程..."), LogLevel::info, kSdk);
    // The work folder is not removed here; the header leaves that to the caller.
    const QString templateRoot = downloadAndUnpack(TempSDKManager::temporaryFolder(root), templateUrl, logger, cancel);

    logger.log(QStringLiteral("✅ 模板工程下载完成，开始同步文件"), LogLevel::info, kSdk);
    logger.appendRaw(QStringLiteral("\n========== 开始同步 Android 文件 =========="));
    // The plan is made against the project as it is now; execute repeats the link check before
    // writing.
    execute(planSynchronisation(templateRoot, root, packs), logger);
    logger.log(QStringLiteral("🎉🎉🎉 Android 模板工程更新完成 🎉🎉🎉"), LogLevel::info, kDone);
    return backup;
}

QString AndroidTemplateUpdater::downloadAndUnpack(const QString& work, const QUrl& url, Logger& logger,
                                                  const CancelToken& cancel)
{
    // The work folder is emptied first, so a previous run's files cannot be taken for the template
    // root.
    FileOps::removeAll(work);
    FileOps::makePath(work);

    const QString name = archiveFileName(url);
    const QString archive = work + QLatin1Char('/') + name;
    TempSDKManager downloads(m_downloader, m_tools);
    // Each progress tick overwrites the last log line instead of adding a new one.
    downloads.download(url, archive, [&logger](qint64 written, qint64 expected) {
        logger.replaceLastMessage(TempSDKManager::downloadProgressMessage(written, expected));
    }, cancel);

    // Lower-cased so that ".ZIP" and ".TAR.GZ" match as well.
    const QString lower = name.toLower();
    ArchiveExtractor extractor(m_tools);
    if (lower.endsWith(QStringLiteral(".zip"))) {
        if (!extractor.extract(ArchiveExtractor::Format::zip, archive, work))
            throw updaterError(-4, QStringLiteral("Android 模板解压失败（zip）"));
    } else if (lower.endsWith(QStringLiteral(".tgz")) || lower.endsWith(QStringLiteral(".tar.gz"))) {
        if (!extractor.extract(ArchiveExtractor::Format::tarGz, archive, work))
            throw updaterError(-5, QStringLiteral("Android 模板解压失败（tgz）"));
    } else {
        throw updaterError(-6, QStringLiteral("不支持的 Android 模板压缩格式：") + QFileInfo(name).suffix());
    }
    // After unpacking, only the extracted files stay in the work folder.
    FileOps::removeAll(archive);

    const auto templateRoot = findTemplateRoot(work);
    if (!templateRoot)
        throw updaterError(-7, QStringLiteral("Android 模板结构不合法（缺少 AndroidManifest.xml）"));
    return *templateRoot;
}

std::optional<QString> AndroidTemplateUpdater::linkedFolderLeavingProject(const QString& templateRoot, const QString& projectRoot)
{
    const ProjectWriter writer(projectRoot);
    QSet<QString> checked;
    // Every folder of the template is a folder the sync makes or writes into; each part of its
    // path in the project that is a link must stay inside the project.
    std::function<std::optional<QString>(const QString&)> walk = [&](const QString& relative) -> std::optional<QString> {
        const QString source = relative.isEmpty() ? templateRoot : templateRoot + QLatin1Char('/') + relative;
        for (const QString& name : visibleEntries(source)) {
            const QString childRelative = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            // Only real template folders matter: files and links in the template never make the
            // sync create or enter a folder.
            if (!FileOps::isRealDir(templateRoot + QLatin1Char('/') + childRelative))
                continue;
            const QString destination = projectRoot + QLatin1Char('/') + childRelative;
            if (!checked.contains(destination)) {
                checked.insert(destination);
                // A link to nothing fails linkStaysInside, so it is reported too, as the header
                // states.
                if (FileOps::isSymLink(destination) && !writer.linkStaysInside(destination))
                    return destination;
            }
            if (!FileOps::exists(destination))
                continue;   // made fresh by the sync, and so is everything below it
            // Depth-first in name order; the first offending path found ends the whole walk.
            if (std::optional<QString> found = walk(childRelative))
                return found;
        }
        return std::nullopt;
    };
    return walk(QString());
}

namespace {

// An empty folder stands for the project root, so plan paths stay relative, such as "libs/x" and
// not "/libs/x".
QString childOf(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// Folders merge; a file or link replaces what is at the destination. Nothing that only the
// project has is removed.
void planMergeCopy(const QString& source, const QString& destination, SyncPlan& plan)
{
    if (FileOps::isRealDir(source)) {
        plan.makeFolder(destination);
        for (const QString& name : visibleEntries(source))
            planMergeCopy(source + QLatin1Char('/') + name, childOf(destination, name), plan);
        return;
    }
    // The destination is relative to the project, the source is an absolute template path.
    plan.replaceWithCopy(destination, source);
}

// Like planMergeCopy, but a file the project already has is left alone.
void planAddMissing(const QString& source, const QString& destination, SyncPlan& plan)
{
    if (FileOps::isRealDir(source)) {
        plan.makeFolder(destination);
        for (const QString& name : visibleEntries(source))
            planAddMissing(source + QLatin1Char('/') + name, childOf(destination, name), plan);
        return;
    }
    // The check asks the plan's tree and not the disk directly.
    if (plan.tree().exists(destination))
        return;
    plan.replaceWithCopy(destination, source);
}

// The same strict UTF-8 rule as readUtf8, applied to bytes from the plan's tree; an absent file
// gives nothing.
std::optional<QString> decodeUtf8(const std::optional<QByteArray>& bytes)
{
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

SyncPlan AndroidTemplateUpdater::planSynchronisation(const QString& templateRoot, const QString& projectRoot,
                                                     const std::optional<AssetPacks>& packs)
{
    // A folder the sync would write into that is a link leaving the project makes the update
    // refuse before its first change; the plan is not even made.
    refuseLinkedFolders(templateRoot, projectRoot);
    SyncPlan plan(projectRoot, templateRoot);
    // Matches a base name made only of digits. For example, "10023.json" qualifies, while
    // "ad_10023.json" and "10023.cfg.json" (base "10023.cfg") do not.
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));

    for (const QString& name : visibleEntries(templateRoot)) {
        const QString source = templateRoot + QLatin1Char('/') + name;

        if (name == QLatin1String("assets")) {
            // The folder is planned before listing so that assets exists in the plan even when the
            // project has none.
            plan.makeFolder(name);
            // Ad configurations are named by their numeric id; the template brings the current one.
            for (const dirlisting::DirEntry& entry : plan.tree().list(name, false)) {
                const QFileInfo info(entry.name);
                if (info.suffix() == QLatin1String("json") && digits.match(info.completeBaseName()).hasMatch()) {
                    // Removals are planned before the merge copy, so a template file with the same
                    // name arrives afterwards.
                    plan.remove(name + QLatin1Char('/') + entry.name);
                    plan.log(QStringLiteral("已删除旧广告配置：assets/") + entry.name, kSync);
                }
            }
            planMergeCopy(source, name, plan);
            plan.log(QStringLiteral("Android 资源已同步：assets"), kSync);
            continue;
        }

        // Only a real libs folder gets per-ABI handling; a libs link or file falls through to the
        // plain merge copy.
        if (name == QLatin1String("libs") && FileOps::isRealDir(source)) {
            plan.makeFolder(name);
            for (const QString& lib : visibleEntries(source)) {
                const QString from = source + QLatin1Char('/') + lib;
                const QString to = name + QLatin1Char('/') + lib;
                // These two ABI folders hold the engine builds, so planAddMissing is used.
                if (lib == QLatin1String("arm64-v8a") || lib == QLatin1String("armeabi-v7a")) {
                    // The game's own engine builds stay; only libraries it lacks are added.
                    planAddMissing(from, to, plan);
                    plan.log(QStringLiteral("Android 引擎库已增量同步：libs/") + lib, kSync);
                } else {
                    planMergeCopy(from, to, plan);
                    plan.log(QStringLiteral("Android 库文件已同步：libs/") + lib, kSync);
                }
            }
            continue;
        }

        // build.gradle and settings.gradle come through here too, which is why the asset-pack
        // steps are planned after the loop.
        planMergeCopy(source, name, plan);
        plan.log(QStringLiteral("Android 文件已同步：") + name, kSync);
    }

    // Planned after every copy, so the edits apply to the files the template left.
    if (packs) {
        planBuildGradleRestore(packs->block, plan);
        planSettingsIncludes(packs->modules, plan);
        plan.log(QStringLiteral("AAB 分包配置保护完成"), kAssetPack);
    }
    return plan;
}

void AndroidTemplateUpdater::execute(const SyncPlan& plan, Logger& logger)
{
    const QString projectRoot = plan.projectRoot();
    // Checked again at execution, so a plan carried out separately from planSynchronisation still
    // refuses outside links.
    refuseLinkedFolders(plan.templateRoot(), projectRoot);

    const ProjectWriter writer(projectRoot);
    for (const SyncPlan::Operation& operation : plan.operations()) {
        const QString destination = plan.absolute(operation.relativePath);
        switch (operation.kind) {
        // ensureFolder throws linkedFolderError for a link leading out of the project, which stops
        // the remaining operations.
        case SyncPlan::Operation::Kind::makeFolder: writer.ensureFolder(destination); break;
        case SyncPlan::Operation::Kind::replaceWithCopy:
            writer.ensureParent(destination);
            // Removing first lets a file replace a folder or link that is at the destination.
            FileOps::removeAll(destination);
            FileOps::copyEntry(operation.source, destination);
            break;
        case SyncPlan::Operation::Kind::remove: FileOps::removeAll(destination); break;
        case SyncPlan::Operation::Kind::writeFile:
            // A file that cannot be written stays as the template copy made it, without a line.
            if (writeBytesAtomically(destination, operation.bytes) && !operation.message.isEmpty())
                logger.log(operation.message, LogLevel::info, operation.stage);
            break;
        case SyncPlan::Operation::Kind::log: logger.log(operation.message, operation.level, operation.stage); break;
        }
    }
}

std::optional<AndroidTemplateUpdater::AssetPacks> AndroidTemplateUpdater::readAssetPacks(const QString& projectRoot)
{
    const auto gradle = readUtf8(projectRoot + QStringLiteral("/build.gradle"));
    // An unreadable or non-UTF-8 build.gradle counts as having no asset packs, so nothing is
    // restored later.
    return gradle ? detectAssetPacks(*gradle) : std::nullopt;
}

void AndroidTemplateUpdater::refuseLinkedFolders(const QString& templateRoot, const QString& projectRoot)
{
    // Nothing is changed while any folder the sync would write into is a link that leaves the project.
    if (const std::optional<QString> linked = linkedFolderLeavingProject(templateRoot, projectRoot))
        throw ProjectWriter::linkedFolderError(*linked);
}

void AndroidTemplateUpdater::planBuildGradleRestore(const QString& block, SyncPlan& plan)
{
    const QString name = QStringLiteral("build.gradle");
    // Read through plan.tree(), the same tree the plan's other operations use.
    const auto text = decodeUtf8(plan.tree().readFile(name));
    if (!text) {
        plan.log(QStringLiteral("未找到 build.gradle，跳过 assetPacks 恢复"), kAssetPack, LogLevel::warn);
        return;
    }
    const auto restored = restoreAssetPacks(*text, block);
    if (!restored) {
        plan.log(QStringLiteral("build.gradle 未找到 android {}，跳过 assetPacks 恢复"), kAssetPack, LogLevel::warn);
        return;
    }
    // An unchanged text adds no write operation and no log line.
    if (*restored == *text)
        return;
    // Written back as UTF-8, in the line-break style restoreAssetPacks took from the text.
    plan.writeFile(name, restored->toUtf8(), QStringLiteral("已恢复 build.gradle 中的 assetPacks 配置"), kAssetPack);
}

void AndroidTemplateUpdater::planSettingsIncludes(const QStringList& modules, SyncPlan& plan)
{
    const QString name = QStringLiteral("settings.gradle");
    // A missing or undecodable settings.gradle counts as empty. For example, modules [":p1"] then
    // produce "include ':app'\ninclude ':p1'\n".
    const QString text = decodeUtf8(plan.tree().readFile(name)).value_or(QString());
    const QStringList missing = missingIncludes(text, modules);
    if (missing.isEmpty())
        return;
    plan.writeFile(name, appendIncludes(text, missing).toUtf8(),
                   QStringLiteral("已补回 settings.gradle 缺失的 include: ") + missing.join(QStringLiteral(", ")), kAssetPack);
}

} // namespace corvane
