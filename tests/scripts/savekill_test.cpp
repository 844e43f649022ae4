// The project-editing scripts killed at every file-system call of a run: a file a script saves is
// either the old one or the complete new one, never a mix, and a later run completes the job.
#include "scripts_support.h"

#include "core/FileOps.h"
#include "core/ScriptRunner.h"
#include "support/FaultInjection.h"

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

using namespace corvane;
using namespace corvane::test;
using Engine = XcodeProjectFixture::Engine;

namespace {

struct SaveCase {
    const char* name;
    const char* script;
    // Lays the project out in `root`; returns the script's arguments and the files the script saves
    // (relative to `root`).
    std::function<std::pair<QStringList, QStringList>(const QString& root)> arrange;
};

QProcessEnvironment rubyEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RUBYOPT"), QStringLiteral("-EUTF-8:UTF-8"));
    if (!onRealGem()) {
        const QString existing = env.value(QStringLiteral("RUBYLIB"));
        const QString layer = resourcesDir() + QStringLiteral("/ruby");
        env.insert(QStringLiteral("RUBYLIB"), existing.isEmpty() ? layer : layer + QLatin1Char(':') + existing);
    }
    return env;
}

// Runs a script with every file-system call under `disk` counted. Ruby's temporary folder lies on
// that "disk" as well: the gem saves through a temporary file beside the project when both share a
// device, and a full disk fills that file first.
FaultRun runScriptWithFaults(const char* script, const QStringList& arguments, const QString& disk, FaultPlan plan)
{
    plan.prefix = disk;
    const QString temporary = disk + QStringLiteral("/tmp");
    QDir().mkpath(temporary);
    QProcessEnvironment environment = rubyEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    return runWithFaults(ScriptRunner::resolveRuby(),
                         QStringList{resourcesDir() + QStringLiteral("/scripts/") + QLatin1String(script) + QStringLiteral(".rb")} + arguments,
                         environment, plan, 60000);
}

void PrintTo(const SaveCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScriptSaveKill : public ::testing::TestWithParam<SaveCase> {};

} // namespace

TEST_P(ScriptSaveKill, EverySavedFileIsTheOldOrTheNewOneAndARerunCompletes)
{
    const SaveCase& c = GetParam();
    TempDir dir;
    const QString seed = dir.file(QStringLiteral("seed/Game"));
    const auto [seedArguments, saved] = c.arrange(seed);
    ASSERT_FALSE(saved.isEmpty());
    QMap<QString, QByteArray> before;
    for (const QString& file : saved)
        before.insert(file, readFile(seed + QLatin1Char('/') + file));

    // Each run gets its own "disk": <name>/Game and Ruby's temporary folder <name>/tmp.
    auto workspace = [&](const QString& name, QStringList* arguments) {
        const QString root = dir.file(name + QStringLiteral("/Game"));
        QDir().mkpath(dir.file(name));
        FileOps::copyTree(seed, root);
        *arguments = seedArguments;
        arguments->replaceInStrings(seed, root);
        return root;
    };
    auto diskOf = [](const QString& root) { return QFileInfo(root).path(); };

    QStringList arguments;
    const QString counted = workspace(QStringLiteral("count"), &arguments);
    const FaultRun full = runScriptWithFaults(c.script, arguments, diskOf(counted), FaultPlan{});
    ASSERT_EQ(full.exitCode, 0) << full.out.toStdString() << full.err.toStdString();
    ASSERT_GT(full.points, 0);
    QMap<QString, QByteArray> after;
    for (const QString& file : saved) {
        after.insert(file, readFile(counted + QLatin1Char('/') + file));
        ASSERT_NE(after.value(file), before.value(file)) << "the script must change " << file.toStdString();
    }
    const QStringList finalFiles = listTree(counted);

    int mixed = 0;
    QStringList leftovers;
    for (qint64 point = 1; point <= full.points; ++point) {
        const QString root = workspace(QStringLiteral("kill") + QString::number(point), &arguments);
        const FaultRun run = runScriptWithFaults(c.script, arguments, diskOf(root), killAt(point));
        EXPECT_TRUE(run.killed) << "point " << point << " was not reached: " << run.out.toStdString();
        for (const QString& file : saved) {
            const QByteArray bytes = readFile(root + QLatin1Char('/') + file);
            if (bytes != before.value(file) && !sameShape(bytes, after.value(file))) {
                ++mixed;
                ADD_FAILURE() << "point " << point << ": " << file.toStdString() << " is neither the old nor the new file ("
                              << bytes.size() << " bytes)";
            }
        }
        // A rerun completes the job; what a killed save left beside the files takes no file's name.
        const FaultRun rerun = runScriptWithFaults(c.script, arguments, diskOf(root), FaultPlan{});
        EXPECT_EQ(rerun.exitCode, 0) << "point " << point << ": " << rerun.out.toStdString() << rerun.err.toStdString();
        for (const QString& file : saved)
            EXPECT_TRUE(sameShape(readFile(root + QLatin1Char('/') + file), after.value(file))) << "point " << point << ": " << file.toStdString();
        for (const QString& path : listTree(root))
            if (!finalFiles.contains(path))
                leftovers << QString::number(point) + QLatin1Char(':') + path;
    }
    std::cout << c.script << ": " << full.points << " kill points tried, " << mixed << " saved files mixed, leftovers after a rerun: "
              << (leftovers.isEmpty() ? QStringLiteral("none") : leftovers.join(QLatin1Char(' '))).toStdString() << std::endl;
    EXPECT_EQ(mixed, 0);
    if (!onRealGem()) {  // the gem's own save is not ours to tidy
        EXPECT_TRUE(leftovers.isEmpty()) << "a rerun must clear what a killed save left: " << leftovers.join(QLatin1Char(' ')).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptSaveKill,
    ::testing::Values(
        // Our layer's (or the gem's) project save, on a real Unity export.
        SaveCase{"AdConfigResourcesOnAUnityExport", "sync_ios_ad_config_resources",
                 [](const QString& root) {
                     const QString xcodeproj = copyCorpusProject(QStringLiteral("unity-2021.3"), root);
                     writeFile(root + QStringLiteral("/ios/adzconfig.json"), "{\"banner\":1}");
                     return std::pair{QStringList{root, QStringLiteral("adzconfig.json")},
                                      QStringList{QDir(root).relativeFilePath(xcodeproj) + QStringLiteral("/project.pbxproj")}};
                 }},
        // The decryption hook's own source rewrite.
        SaveCase{"DecryptHookInGameSource", "cocos_inject_decrypt_code_v3",
                 [](const QString& root) {
                     XcodeProjectFixture(Engine::cocos3).write(root);
                     return std::pair{QStringList{root}, QStringList{QStringLiteral("Classes/Game.cpp")}};
                 }}),
    [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

// The bundle identifier write-back puts the project back when its save fails. On a full disk the
// save fails without touching project.pbxproj; putting it back must not truncate it either.
TEST(BundleIdentifierWriteBackOnAFullDisk, TheProjectStaysAsItWas)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("run/Game"));
    const QString xcodeproj =
        XcodeProjectFixture(Engine::cocos3).projectName(QStringLiteral("PuzzleGame")).bundleId(QStringLiteral("com.example.old")).write(root);
    const QStringList arguments{xcodeproj, QStringLiteral("PuzzleGame"), QStringLiteral("com.example.old"), QStringLiteral("com.example.new")};
    const char* script = "ipa_write_bundle_identifier";

    // Where the save starts: the first call in the project bundle, or in the temporary folder the
    // gem writes the new project.pbxproj to before renaming it into place.
    const QString countDisk = dir.file(QStringLiteral("count"));
    const QString counted = countDisk + QStringLiteral("/Game");
    QDir().mkpath(countDisk);
    FileOps::copyTree(root, counted);
    FaultPlan tracing;
    tracing.trace = true;
    QStringList countArguments = arguments;
    countArguments.replaceInStrings(root, counted);
    const FaultRun full = runScriptWithFaults(script, countArguments, countDisk, tracing);
    ASSERT_EQ(full.exitCode, 0) << full.out.toStdString() << full.err.toStdString();
    qint64 save = 0;
    for (const TracedCall& call : parseTrace(full.trace)) {
        if (call.path.startsWith(counted + QStringLiteral("/PuzzleGame.xcodeproj/")) || call.path.startsWith(countDisk + QStringLiteral("/tmp/"))) {
            save = call.number;
            break;
        }
    }
    ASSERT_GT(save, 0) << full.trace.join('\n').toStdString();

    const TreeState before = treeState(root);
    FaultPlan diskFull;
    diskFull.kind = FaultPlan::Kind::noSpace;
    diskFull.at = save;
    const FaultRun run = runScriptWithFaults(script, arguments, dir.file(QStringLiteral("run")), diskFull);
    EXPECT_NE(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("包名写回失败"))) << run.err.toStdString();
    EXPECT_EQ(treeDifference(before, treeState(root)), QString());
}
