// The SDK template update preview: what `sdk-update --dry-run` lists is exactly what the update
// then does, and the preview itself changes nothing in, beside or outside the project.

#include "core/Job.h"
#include "core/Logger.h"
#include "template/ImpactAnalyzer.h"
#include "template/SyncPlan.h"
#include "template/UpdatePreview.h"
#include "template/XcodeProjectChanges.h"

#include "support/DevBackend.h"
#include "support/LocalDownloader.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/TemplateProjectBuilder.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The same identity pair is used for the archive, the backend's template entry and the project
// fixtures, so the CLI's lookup for the project finds the template served here.
const QString kZeqId = QStringLiteral("5f1e2d3c4b5a69788796a5b4");
const QString kBuildId = QStringLiteral("DL20250101");

// status starts at -1; runCli overwrites it with QProcess::exitCode().
struct CliRun {
    int status = -1;
    QByteArray out;
    QString err;
};

// Runs the built CLI with the backend's settings in its environment and returns its exit code,
// stdout bytes and stderr text.
CliRun runCli(const DevBackend& backend, const QStringList& arguments, const QString& tmpDir)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    backend.addTo(env);
    // TMPDIR points at a folder the test owns, so leftovers of the CLI's private work folder can
    // be found by listing it.
    env.insert(QStringLiteral("TMPDIR"), tmpDir);
    process.setProcessEnvironment(env);
    // stdin is the null device, so any prompt reads end of input and cannot wait for a keyboard.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(binaryDir() + QStringLiteral("/corvane-cli"), arguments);
    // Waits up to 240 seconds; the result is read whatever the outcome of the wait.
    process.waitForFinished(240000);
    return {process.exitCode(), process.readAllStandardOutput(), QString::fromUtf8(process.readAllStandardError())};
}

// Every entry below `root` that is no folder, with what it holds: a link by its target text, a
// file by its bytes. Links are never followed.
QMap<QString, QByteArray> leaves(const QString& root, const QString& relative = QString())
{
    QMap<QString, QByteArray> found;
    const QString folder = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = relative.isEmpty() ? info.fileName() : relative + QLatin1Char('/') + info.fileName();
        if (info.isSymLink()) {
            // readlink does not add a terminator; only the returned length is used, and a failed
            // read (-1) is clamped to 0, giving the bare entry "L".
            char target[4096];
            const ssize_t length = ::readlink(QFile::encodeName(info.filePath()).constData(), target, sizeof target);
            // The "L" and "F" prefixes keep a link and a file apart even when the link's target
            // text equals the file's hash bytes.
            found.insert(path, "L" + QByteArray(target, int(std::max<ssize_t>(length, 0))));
        } else if (info.isDir()) {
            // The recursion keeps the original root and extends the relative path, so every key is
            // relative to the top; folders themselves get no key, so an empty folder never counts
            // as a change.
            found.insert(leaves(root, path));
        } else {
            // Files are compared by their SHA-256 hash, so a rewrite with identical bytes is not a
            // replacement.
            found.insert(path, "F" + QCryptographicHash::hash(readFile(info.filePath()), QCryptographicHash::Sha256));
        }
    }
    return found;
}

// The three sorted path lists one comparison of two trees yields.
struct Changes {
    QStringList added, replaced, removed;
};

// What changed between two trees, leaving out what `skip` says (the Xcode project, which the
// project-editing scripts rewrite after the synchronisation).
Changes changesBetween(const QString& before, const QString& after, const std::function<bool(const QString&)>& skip)
{
    const QMap<QString, QByteArray> old = leaves(before);
    const QMap<QString, QByteArray> now = leaves(after);
    Changes changes;
    // added and replaced come from walking the new tree, removed from walking the old one; QMap
    // iterates in key order, so each list comes out sorted.
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (skip(it.key()))
            continue;
        // A path present on both sides is replaced only when its "L"/"F" entry differs, for
        // example a link whose target text changed.
        if (!old.contains(it.key()))
            changes.added << it.key();
        else if (old.value(it.key()) != it.value())
            changes.replaced << it.key();
    }
    for (auto it = old.begin(); it != old.end(); ++it)
        if (!skip(it.key()) && !now.contains(it.key()))
            changes.removed << it.key();
    return changes;
}

// Turns the preview's folder-grouped JSON into full relative paths: {".": ["build.gradle"],
// "libs": ["a.jar"]} gives "build.gradle" and "libs/a.jar", the key "." standing for the project's
// top folder.
QStringList flatten(const QJsonObject& grouped)
{
    QStringList paths;
    for (auto it = grouped.begin(); it != grouped.end(); ++it)
        for (const QJsonValue& name : it.value().toArray())
            paths << (it.key() == QLatin1String(".") ? name.toString() : it.key() + QLatin1Char('/') + name.toString());
    // Sorting makes the result independent of the JSON's group order, so it can be compared with
    // the lists changesBetween builds.
    paths.sort();
    return paths;
}

// Renders each JSON build action as "phase path", with " embed" appended when embed is true; the
// order is kept, so comparing two results checks the order too.
QStringList actionLines(const QJsonArray& actions)
{
    QStringList lines;
    for (const QJsonValue& value : actions) {
        const QJsonObject action = value.toObject();
        lines << action.value(QStringLiteral("phase")).toString() + QLatin1Char(' ') + action.value(QStringLiteral("path")).toString()
                + (action.value(QStringLiteral("embed")).toBool() ? QStringLiteral(" embed") : QString());
    }
    return lines;
}

// Same rendering for decoded BuildAction values, with the phase as buildPhaseTypeRawValue gives
// it, so the preview's JSON and the update's build_actions.json compare line by line.
QStringList actionLines(const QList<BuildAction>& actions)
{
    QStringList lines;
    for (const BuildAction& action : actions)
        lines << buildPhaseTypeRawValue(action.phase) + QLatin1Char(' ') + action.path + (action.embed ? QStringLiteral(" embed") : QString());
    return lines;
}

// Returns the one sub-folder whose name starts with the prefix, or an empty string when there are
// none or several, so a caller's isEmpty check also catches a second backup.
QString onlyEntryStartingWith(const QString& dir, const QString& prefix)
{
    const QStringList names = QDir(dir).entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    return names.size() == 1 ? dir + QLatin1Char('/') + names.first() : QString();
}

// The build files of a project as "target | phase | path", one per build file (a multiset).
QStringList buildFileKeys(const XcodeProjectSnapshot& snapshot)
{
    QStringList keys;
    // A build file listed twice in a phase gives two equal keys, which is why the keys form a
    // multiset and are not deduplicated.
    for (const XcodeProjectSnapshot::Target& target : snapshot.targets)
        for (const XcodeProjectSnapshot::Phase& phase : target.phases)
            for (const XcodeProjectSnapshot::BuildFile& file : phase.files)
                keys << target.name + QStringLiteral(" | ") + XcodeObjectGraph::phaseLabel(phase.isa, phase.name) + QStringLiteral(" | ")
                        + file.path;
    return keys;
}

// One path per reference, duplicates kept, for use with multisetMinus.
QStringList referencePaths(const XcodeProjectSnapshot& snapshot)
{
    QStringList paths;
    for (const XcodeProjectSnapshot::Reference& reference : snapshot.references)
        paths << reference.path;
    return paths;
}

// What `from` holds more often than `other`, sorted.
QStringList multisetMinus(QStringList from, const QStringList& other)
{
    // removeOne drops a single occurrence per entry of other: [a, a, b] minus [a, c] gives [a, b];
    // entries of other that from lacks are ignored.
    for (const QString& entry : other)
        from.removeOne(entry);
    from.sort();
    return from;
}

// With from set, each field name gets the prefix "from" and a capital first letter ("path" becomes
// "fromPath"), reading the old place of a moved or repointed build file; the key has the same
// "target | phase | path" shape as buildFileKeys.
QString buildFileKey(const QJsonObject& entry, bool from)
{
    const auto field = [&](const char* key) {
        const QString name = QString::fromLatin1(key);
        return entry.value(from ? QStringLiteral("from") + name.left(1).toUpper() + name.mid(1) : name).toString();
    };
    return field("target") + QStringLiteral(" | ") + field("phase") + QStringLiteral(" | ") + field("path");
}

// The preview's Xcode changes as the multisets of build files and reference paths they add and
// remove: a moved or repointed build file leaves its old place and takes its new one.
struct XcodeDelta {
    QStringList buildFilesAdded, buildFilesRemoved, referencesAdded, referencesRemoved;
};

// Builds the multisets the preview claims, so they can be set against what multisetMinus finds
// between the Xcode projects before and after the update.
XcodeDelta previewDelta(const QJsonObject& document)
{
    XcodeDelta delta;
    const QJsonObject files = document.value(QStringLiteral("xcodeBuildFiles")).toObject();
    for (const QJsonValue& v : files.value(QStringLiteral("added")).toArray())
        delta.buildFilesAdded << buildFileKey(v.toObject(), false);
    for (const QJsonValue& v : files.value(QStringLiteral("removed")).toArray())
        delta.buildFilesRemoved << buildFileKey(v.toObject(), false);
    // A moved or repointed build file counts once as added at its new target, phase and path and
    // once as removed at its from-values.
    for (const char* kind : {"moved", "repointed"}) {
        for (const QJsonValue& v : files.value(QLatin1String(kind)).toArray()) {
            delta.buildFilesAdded << buildFileKey(v.toObject(), false);
            delta.buildFilesRemoved << buildFileKey(v.toObject(), true);
        }
    }
    const QJsonObject references = document.value(QStringLiteral("xcodeReferences")).toObject();
    for (const QJsonValue& v : references.value(QStringLiteral("added")).toArray())
        delta.referencesAdded << v.toObject().value(QStringLiteral("path")).toString();
    for (const QJsonValue& v : references.value(QStringLiteral("removed")).toArray())
        delta.referencesRemoved << v.toObject().value(QStringLiteral("path")).toString();
    for (const QJsonValue& v : references.value(QStringLiteral("moved")).toArray()) {
        const QJsonObject moved = v.toObject();
        // A moved reference whose path stays the same is left out: referencePaths compares paths
        // only, so the trees would show no change for it.
        if (moved.value(QStringLiteral("path")) != moved.value(QStringLiteral("fromPath"))) {
            delta.referencesAdded << moved.value(QStringLiteral("path")).toString();
            delta.referencesRemoved << moved.value(QStringLiteral("fromPath")).toString();
        }
    }
    // All four lists are sorted, as multisetMinus sorts its results, so EXPECT_EQ compares
    // contents and not order.
    for (QStringList* list : {&delta.buildFilesAdded, &delta.buildFilesRemoved, &delta.referencesAdded, &delta.referencesRemoved})
        list->sort();
    return delta;
}

// Like onlyEntryStartingWith but matching the end of the name; empty unless exactly one folder
// matches.
QString onlyEntryEndingWith(const QString& dir, const QString& suffix)
{
    const QStringList names = QDir(dir).entryList({QLatin1Char('*') + suffix}, QDir::Dirs | QDir::NoDotAndDotDot);
    return names.size() == 1 ? dir + QLatin1Char('/') + names.first() : QString();
}

struct PreviewCase {
    const char* name;
    TemplateKind kind;
    const char* engineVersion;  // what the backend says the template was built with ("" for nothing)
};

// gtest prints a PreviewCase in failure messages by its name instead of dumping its bytes.
void PrintTo(const PreviewCase& value, std::ostream* os) { *os << value.name; }

class PreviewMatchesUpdate : public ::testing::TestWithParam<PreviewCase> {};

// A project one SDK template behind the one the backend serves, with parts the update must
// remove, replace and merge, and (Android) an asset-pack block the update must put back.
QString writeProject(const QString& root, const TemplateArchiveBuilder& sdk)
{
    // The iOS kinds get an Xcode project fixture; android gets a project from
    // TemplateProjectBuilder plus a hand-written build.gradle.
    switch (sdk.kind()) {
    case TemplateKind::iosCocos:
    case TemplateKind::iosUnity: {
        XcodeProjectFixture fixture(sdk.kind() == TemplateKind::iosCocos ? XcodeProjectFixture::Engine::cocos3
                                                                        : XcodeProjectFixture::Engine::unity);
        fixture.projectName(QStringLiteral("Game")).zeqId(kZeqId).dlBuildId(kBuildId);
        // Files the project references but does not build: the update's scripts put them into
        // their phases, which a comparison of build actions before and after never shows (the
        // files ask for the same actions on both sides).
        fixture.removeFile(QStringLiteral("ios/ProductIOS.mm")).addFile(QStringLiteral("ios/ProductIOS.mm"), XcodeProjectFixture::Phase::none);
        // For iosUnity the Data folder is likewise kept as a reference in no phase, so the scripts
        // must add a build file for it as well.
        if (sdk.kind() == TemplateKind::iosUnity)
            fixture.removeFile(QStringLiteral("Data")).addFolder(QStringLiteral("Data"), XcodeProjectFixture::Phase::none);
        fixture.write(root);
        break;
    }
    case TemplateKind::android:
        TemplateProjectBuilder::android(root).zeqId(kZeqId).dlBuildId(kBuildId).build();
        // The assetPacks list uses both single and double quotes, so putting the block back has to
        // handle either style.
        writeFile(root + QStringLiteral("/build.gradle"),
                  "plugins { id 'com.android.application' }\nandroid {\n    namespace 'com.example.game'\n"
                  "    assetPacks = [':pack_a', \":pack_b\"]\n}\n");
        break;
    }
    // The older template parts are written last, over the fixture, giving the update stale SDK
    // content to remove and older files to replace.
    sdk.writeOlderParts(root);
    return root;
}

} // namespace

TEST_P(PreviewMatchesUpdate, ListsExactlyWhatTheUpdateThenDoes)
{
    const PreviewCase& param = GetParam();
    // A local backend the CLI queries for the latest template; the test stops at once when it
    // could not start.
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning()) << qPrintable(backend.startError());
    TemplateArchiveBuilder sdk(param.kind, QStringLiteral("3.2.0"));
    sdk.setIdentity(kZeqId, kBuildId);
    TempDir archives;
    const QString engineVersion = QString::fromUtf8(param.engineVersion);
    // The archive is stored as zip; an empty engineVersion becomes std::nullopt, so the backend
    // reports no engine version at all.
    backend.putTemplate(kZeqId, kBuildId, readFile(sdk.writeArchive(archives.file(QStringLiteral("t.zip")), ArchiveFormat::zip)),
                        QStringLiteral("t.zip"), engineVersion.isEmpty() ? std::nullopt : std::optional<QString>(engineVersion));

    TempDir dir;
    TempDir tmp;  // the system's temporary folder as the CLI sees it
    const QString project = writeProject(dir.file(QStringLiteral("Game")), sdk);
    // The listing of the project's parent takes in the project and everything beside it, so files
    // created next to the project are caught too.
    const QStringList besideBefore = listTree(dir.path());
    const auto digestBefore = treeDigest(project);

    // The dry run asks for JSON, which must be the whole of stdout; the log goes to stderr and is
    // checked for the preview stage tag.
    const CliRun preview = runCli(backend, {QStringLiteral("sdk-update"), QStringLiteral("--dry-run"), QStringLiteral("--json"), project},
                                  tmp.path());
    ASSERT_EQ(preview.status, 0) << preview.out.toStdString() << preview.err.toStdString();
    QJsonParseError parseError;
    const QJsonObject document = QJsonDocument::fromJson(preview.out, &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << "stdout must hold the JSON document alone:\n" << preview.out.toStdString();
    EXPECT_TRUE(preview.err.contains(QStringLiteral("[PREVIEW]"))) << "log lines go to stderr";

    // Nothing written in or beside the project, and the private work folder is gone.
    EXPECT_EQ(listTree(dir.path()), besideBefore);
    EXPECT_EQ(treeDigest(project), digestBefore);
    // The CLI's work folder lived under TMPDIR; an empty listing means it was removed after the
    // preview.
    EXPECT_TRUE(listTree(tmp.path()).isEmpty()) << listTree(tmp.path()).join(QLatin1Char('\n')).toStdString();

    const QJsonObject files = document.value(QStringLiteral("files")).toObject();
    const QStringList added = flatten(files.value(QStringLiteral("added")).toObject());
    const QStringList replaced = flatten(files.value(QStringLiteral("replaced")).toObject());
    const QStringList removed = flatten(files.value(QStringLiteral("removed")).toObject());
    const QJsonObject counts = document.value(QStringLiteral("counts")).toObject();
    // Every count in the document must equal the length of its flattened list.
    EXPECT_EQ(counts.value(QStringLiteral("added")).toInt(), added.size());
    EXPECT_EQ(counts.value(QStringLiteral("replaced")).toInt(), replaced.size());
    EXPECT_EQ(counts.value(QStringLiteral("removed")).toInt(), removed.size());
    EXPECT_FALSE(added.isEmpty());
    EXPECT_FALSE(replaced.isEmpty());
    // The android fixture's older parts need not make the update remove a file, so only the iOS
    // kinds must list removals.
    if (param.kind != TemplateKind::android) {
        EXPECT_FALSE(removed.isEmpty());
    }
    // Android projects have no engine version check.
    EXPECT_EQ(document.value(QStringLiteral("engineVersionMismatch")).isString(),
              param.kind == TemplateKind::iosCocos && engineVersion == QLatin1String("3.9.0"));

    // The real update runs with --yes, so it does not stop for confirmation, and leaves a
    // Game_backup_ folder beside the project holding the state before it.
    const CliRun update = runCli(backend, {QStringLiteral("sdk-update"), QStringLiteral("--yes"), project}, tmp.path());
    ASSERT_EQ(update.status, 0) << update.out.toStdString() << update.err.toStdString();
    const QString backup = onlyEntryStartingWith(dir.path(), QStringLiteral("Game_backup_"));
    ASSERT_FALSE(backup.isEmpty()) << listTree(dir.path()).join(QLatin1Char('\n')).toStdString();

    // Backup against project gives what the update really did; paths containing ".xcodeproj/" are
    // skipped because the project-editing scripts rewrite them after the file synchronisation.
    const Changes actual = changesBetween(backup, project, [](const QString& path) { return path.contains(QLatin1String(".xcodeproj/")); });
    EXPECT_EQ(added, actual.added);
    EXPECT_EQ(replaced, actual.replaced);
    EXPECT_EQ(removed, actual.removed);

    if (param.kind != TemplateKind::android) {
        // The build actions the preview reported are the ones the update handed to the scripts.
        const QList<BuildAction> written = decodeBuildActions(readFile(dir.file(QStringLiteral("build_actions.json"))));
        EXPECT_EQ(actionLines(document.value(QStringLiteral("buildActions")).toArray()), actionLines(written));
        const QJsonObject references = document.value(QStringLiteral("xcodeReferences")).toObject();
        EXPECT_FALSE(references.value(QStringLiteral("added")).toArray().isEmpty());
        // The referencesAdded count must match the length of the added references list.
        EXPECT_EQ(counts.value(QStringLiteral("referencesAdded")).toInt(), references.value(QStringLiteral("added")).toArray().size());

        // The Xcode project changes the preview named are the ones the update's scripts made,
        // build file by build file and reference by reference.
        const QString before = onlyEntryEndingWith(backup, QStringLiteral(".xcodeproj"));
        const QString after = onlyEntryEndingWith(project, QStringLiteral(".xcodeproj"));
        ASSERT_FALSE(before.isEmpty());
        ASSERT_FALSE(after.isEmpty());
        const XcodeProjectSnapshot old = readXcodeProject(before);
        const XcodeProjectSnapshot now = readXcodeProject(after);
        const XcodeDelta named = previewDelta(document);
        // Multiset differences in both directions give the build files the scripts really added
        // and removed, duplicates included.
        const QStringList buildFilesAdded = multisetMinus(buildFileKeys(now), buildFileKeys(old));
        const QStringList buildFilesRemoved = multisetMinus(buildFileKeys(old), buildFileKeys(now));
        // If the fixture made no build phase change, the equalities below would hold on two empty
        // lists and prove nothing.
        EXPECT_FALSE(buildFilesAdded.isEmpty() && buildFilesRemoved.isEmpty()) << "the fixture must make the scripts change build phases";
        EXPECT_EQ(named.buildFilesAdded, buildFilesAdded);
        EXPECT_EQ(named.buildFilesRemoved, buildFilesRemoved);
        EXPECT_EQ(named.referencesAdded, multisetMinus(referencePaths(now), referencePaths(old)));
        EXPECT_EQ(named.referencesRemoved, multisetMinus(referencePaths(old), referencePaths(now)));
        // Among them the build files the scripts add for files that ask for the same build action
        // before and after, which the build actions alone never named.
        const QStringList cocosNames{QStringLiteral("ios/ProductIOS.mm")};
        const QStringList unityNames{QStringLiteral("Data"), QStringLiteral("ios/ProductIOS.mm")};
        const QStringList changed = named.buildFilesAdded + named.buildFilesRemoved;
        for (const QString& path : param.kind == TemplateKind::iosCocos ? cocosNames : unityNames) {
            // A key ends in "| " plus the path when the build file's path is exactly it, or in "/"
            // plus the path when it sits below a group, as in "Game | Sources |
            // Game/ios/ProductIOS.mm".
            EXPECT_TRUE(std::any_of(changed.begin(), changed.end(),
                                    [&](const QString& key) { return key.endsWith(QLatin1Char('/') + path) || key.endsWith(QStringLiteral("| ") + path); }))
                << path.toStdString() << " is not named among\n" << changed.join(QLatin1Char('\n')).toStdString();
        }
    }
}

// Test names come from each case's name field; IosUnity's empty engine version drives the
// no-mismatch branch.
INSTANTIATE_TEST_SUITE_P(Platforms, PreviewMatchesUpdate,
                         ::testing::Values(PreviewCase{"IosCocos", TemplateKind::iosCocos, "3.9.0"},
                                           PreviewCase{"IosUnity", TemplateKind::iosUnity, ""},
                                           PreviewCase{"Android", TemplateKind::android, "3.9.0"}),
                         [](const ::testing::TestParamInfo<PreviewCase>& info) { return std::string(info.param.name); });

namespace {

// Runs UpdatePreviewJob in this process against a local archive, with a callback that fails the
// test if the preview ever asks to confirm an engine version mismatch.
UpdatePreview previewInProcess(const QString& project, const QString& archive, const std::optional<QString>& engineVersion,
                               Logger& logger)
{
    LocalDownloader downloader;
    SdkUpdateServices services;
    services.downloader = &downloader;
    // Both arguments are ignored: every lookup gets the local archive URL and the given engine
    // version.
    services.fetchLatestTemplate = [&](const QString&, const QString&) {
        return TemplateDownloadInfo{QUrl::fromLocalFile(archive), engineVersion};
    };
    services.confirmEngineVersionMismatch = [](const QString&, const QString&, const QString&) -> bool {
        ADD_FAILURE() << "a preview never asks";
        return false;
    };
    UpdatePreview result;
    bool done = false;
    std::exception_ptr error;
    // The job runs on a worker; the finish callback stores any exception and sets done, which this
    // thread polls while processing events.
    runOnWorker(&logger, [&] { result = UpdatePreviewJob::run(ProjectReader::read(project), logger, services); }, [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    // Waits up to 120 seconds; logger.sync() then makes the worker's log entries readable before
    // the result or error is used.
    EXPECT_TRUE(spinUntil([&] { return done; }, 120000));
    logger.sync();
    if (error)
        std::rethrow_exception(error);
    return result;
}

} // namespace

TEST(UpdatePreview, CocosProjectWithGameResourcesSaysTheRestoreFollowsAndTheVersionDiffers)
{
    TempDir dir;
    // The project says engine 3.8.2 while the served template says 3.9.0, which gives the mismatch
    // note checked below.
    const QString project = TemplateProjectBuilder::iosCocos3(dir.file(QStringLiteral("Game")))
                                .engineVersion(QStringLiteral("3.8.2"))
                                .gameResources(TemplateProjectBuilder::GameResources::atRoot)
                                .build();
    TemplateArchiveBuilder sdk(TemplateKind::iosCocos, QStringLiteral("3.2.0"));
    sdk.writeOlderParts(project);
    // The archive is written inside dir, so the before listing includes it and any change from the
    // preview would show.
    const QString archive = sdk.writeArchive(dir.file(QStringLiteral("archives/t.tar.gz")), ArchiveFormat::tarGz);
    const QStringList before = listTree(dir.path());

    Logger logger;
    const UpdatePreview preview = previewInProcess(project, archive, QStringLiteral("3.9.0"), logger);
    EXPECT_EQ(preview.cocosDecryptionRestore, QStringLiteral("更新后将执行 Cocos 解密恢复（3.x.x）"));
    ASSERT_TRUE(preview.engineVersionMismatch.has_value());
    EXPECT_TRUE(preview.engineVersionMismatch->contains(QStringLiteral("当前工程 Cocos 3.8.2，下发模板 3.9.0")));
    // The preview reports the mismatch without the confirmation wait log line.
    EXPECT_FALSE(logger.plainText().contains(QStringLiteral("等待用户确认")));
    EXPECT_EQ(listTree(dir.path()), before);
    // The builder's .xcodeproj is an empty folder, on which the update's scripts fail: the preview
    // says so and still lists the files.
    ASSERT_TRUE(preview.xcodeRehearsalFailure.has_value());
    EXPECT_TRUE(preview.noteLines().contains(*preview.xcodeRehearsalFailure));
    EXPECT_TRUE(preview.countLines().last().startsWith(QStringLiteral("Xcode 工程：试运行失败")));

    // The text shows the counts before the lists, and every list grouped under its folder.
    const QString text = preview.text();
    // The counts header must come before the first list header in the text.
    EXPECT_LT(text.indexOf(QStringLiteral("新增文件：")), text.indexOf(QStringLiteral("将新增的文件")));
    // A removed root is listed by the files under it, so at least one removed path must start with
    // each root plus a slash.
    for (const QString& root : sdk.removedManagedRoots())
        EXPECT_TRUE(std::any_of(preview.removed.begin(), preview.removed.end(),
                                [&](const QString& path) { return path.startsWith(root + QLatin1Char('/')); }))
            << root.toStdString();
    // The text groups lists by folder, each group opened by the folder icon and its path.
    EXPECT_TRUE(text.contains(QStringLiteral("📂 ") + sdk.removedManagedRoots().first()));
}

TEST(PlannedTree, ReportsOnlyRealDifferencesFileByFile)
{
    TempDir project;
    TempDir source;
    project.write(QStringLiteral("Lib/same.txt"), "same");
    project.write(QStringLiteral("Lib/old.txt"), "old");
    project.write(QStringLiteral("Lib/gone.txt"), "gone");
    project.write(QStringLiteral("Stale/a/b.txt"), "b");
    project.write(QStringLiteral("keep.txt"), "keep");
    // Project link Lib/link points at same.txt; the template's points at old.txt, so only the
    // target text differs.
    ASSERT_EQ(::symlink("same.txt", QFile::encodeName(project.file(QStringLiteral("Lib/link"))).constData()), 0);
    source.write(QStringLiteral("Lib/same.txt"), "same");
    source.write(QStringLiteral("Lib/old.txt"), "new");
    source.write(QStringLiteral("Lib/new/deep.txt"), "deep");
    ASSERT_EQ(::symlink("old.txt", QFile::encodeName(source.file(QStringLiteral("Lib/link"))).constData()), 0);
    // A link to a folder that comes with the template is one entry, never walked into.
    ASSERT_EQ(::symlink("new", QFile::encodeName(source.file(QStringLiteral("Lib/current"))).constData()), 0);

    SyncPlan plan(project.path(), source.path());
    // Expected from Lib: same.txt unchanged and left out, old.txt and the repointed link replaced,
    // gone.txt removed, new/deep.txt and the current link added.
    plan.replaceWithCopy(QStringLiteral("Lib"), source.file(QStringLiteral("Lib")));
    // Removing Stale reports its nested file Stale/a/b.txt, not the folder.
    plan.remove(QStringLiteral("Stale"));
    plan.writeFile(QStringLiteral("conf/settings.gradle"), "include ':app'\n", QString(), QString());
    // A planned empty folder holds no file, so it appears in none of the change lists.
    plan.makeFolder(QStringLiteral("empty/folder"));
    // Planning only updates the in-memory tree; these reads see the planned state while disk stays
    // as it was.
    EXPECT_TRUE(plan.tree().exists(QStringLiteral("Lib/new/deep.txt")));
    EXPECT_FALSE(plan.tree().exists(QStringLiteral("Lib/gone.txt")));
    EXPECT_EQ(plan.tree().readFile(QStringLiteral("conf/settings.gradle")), QByteArray("include ':app'\n"));

    const PlannedTree::FileChanges changes = plan.tree().fileChanges();
    // The lists are sorted, and Lib/current is one entry because the link is never walked into.
    EXPECT_EQ(changes.added, QStringList({QStringLiteral("Lib/current"), QStringLiteral("Lib/new/deep.txt"),
                                          QStringLiteral("conf/settings.gradle")}));
    EXPECT_EQ(changes.replaced, QStringList({QStringLiteral("Lib/link"), QStringLiteral("Lib/old.txt")}));
    EXPECT_EQ(changes.removed, QStringList({QStringLiteral("Lib/gone.txt"), QStringLiteral("Stale/a/b.txt")}));
    // Planning wrote nothing.
    EXPECT_FALSE(QFileInfo::exists(project.file(QStringLiteral("conf"))));
    EXPECT_EQ(readFile(project.file(QStringLiteral("Lib/old.txt"))), QByteArray("old"));
}

TEST(SdkUpdateDryRun, TextShowsCountsBeforeListsAndAnAlreadyCurrentProjectIsANotice)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning()) << qPrintable(backend.startError());
    TemplateArchiveBuilder sdk(TemplateKind::android, QStringLiteral("3.2.0"));
    sdk.setIdentity(kZeqId, kBuildId);
    TempDir archives;
    backend.putTemplate(kZeqId, kBuildId, readFile(sdk.writeArchive(archives.file(QStringLiteral("t.zip")), ArchiveFormat::zip)),
                        QStringLiteral("t.zip"));
    TempDir dir;
    TempDir tmp;
    const QString project = writeProject(dir.file(QStringLiteral("Game")), sdk);
    const QStringList before = listTree(dir.path());

    const CliRun text = runCli(backend, {QStringLiteral("sdk-update"), QStringLiteral("--dry-run"), project}, tmp.path());
    ASSERT_EQ(text.status, 0) << text.out.toStdString();
    const QString out = QString::fromUtf8(text.out);
    // Without --json the log lines go to stdout with the JSON-free text.
    EXPECT_TRUE(out.contains(QStringLiteral("[PREVIEW] 开始预览 SDK 模板更新"))) << "without --json the log is on stdout";
    const qsizetype counts = out.indexOf(QStringLiteral("新增文件："));
    ASSERT_GE(counts, 0) << out.toStdString();
    EXPECT_LT(counts, out.indexOf(QStringLiteral("将新增的文件")));
    // The folder group for libs shows that the android update lists files under it.
    EXPECT_TRUE(out.contains(QStringLiteral("📂 libs")));
    EXPECT_EQ(listTree(dir.path()), before);

    // An empty project_url makes the backend's answer mean the project is already on the latest
    // template.
    backend.putProjectAnswer(kZeqId, kBuildId, R"({"project_url": ""})");
    const CliRun current = runCli(backend, {QStringLiteral("sdk-update"), QStringLiteral("--dry-run"), QStringLiteral("--json"), project},
                                  tmp.path());
    EXPECT_EQ(current.status, 0);
    const QJsonObject notice = QJsonDocument::fromJson(current.out).object();
    // The notice is a JSON object with alreadyLatest and a message, not a preview, and exits 0
    // without touching the folder.
    EXPECT_TRUE(notice.value(QStringLiteral("alreadyLatest")).toBool()) << current.out.toStdString();
    EXPECT_EQ(notice.value(QStringLiteral("message")).toString(), QStringLiteral("当前使用的工程模板已经是最新版本，不需要更新"));
    EXPECT_EQ(listTree(dir.path()), before);

    // Without --dry-run, --json reports the update itself: already current, nothing changed.
    const CliRun update = runCli(backend, {QStringLiteral("sdk-update"), QStringLiteral("--json"), project}, tmp.path());
    EXPECT_EQ(update.status, 0);
    const QJsonObject result = QJsonDocument::fromJson(update.out).object();
    EXPECT_EQ(result.value(QStringLiteral("command")).toString(), QStringLiteral("sdk-update")) << update.out.toStdString();
    EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("success"));
    EXPECT_EQ(result.value(QStringLiteral("exitStatus")).toInt(-1), 0);
    EXPECT_TRUE(result.value(QStringLiteral("changedFiles")).toArray().isEmpty());
    // Nothing was changed, so no backup was made and backup is null.
    EXPECT_TRUE(result.value(QStringLiteral("backup")).isNull());
    EXPECT_EQ(listTree(dir.path()), before);
}
