#include "template/XcodeProjAutoUpdater.h"

#include "core/Error.h"
#include "core/Job.h"
#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "support/ScopedSettings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// A stand-in for a project-editing script: records its name and arguments, prints one line, and
// exits with `status`.
QByteArray standInScript(const char* name, int status = 0)
{
    return QByteArray("File.open(File.join(__dir__, 'calls.txt'), 'a') { |f| f.puts(['") + name
        + "', *ARGV].join('|')) }\nputs 'output of " + name + "'\nexit " + QByteArray::number(status) + "\n";
}

struct ScriptFolder {
    TempDir resources;
    TempDir work;
    QString project;
    QString actions;
    QString policy;
    QString sdk;

    ScriptFolder()
    {
        project = work.mkdir(QStringLiteral("Game"));
        actions = work.write(QStringLiteral("build_actions.json"), "[]\n");
        policy = work.write(QStringLiteral("project_policy.json"), "{}\n");
        sdk = work.mkdir(QStringLiteral(".template_updater_tmp/SDKTemplate"));
    }
    void add(const char* name, int status = 0) const
    {
        resources.write(QStringLiteral("scripts/") + QLatin1String(name) + QStringLiteral(".rb"), standInScript(name, status));
    }
    QStringList calls() const
    {
        const QString text = QString::fromUtf8(readFile(resources.file(QStringLiteral("scripts/calls.txt"))));
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// The line the job's first script adds about the Ruby and xcodeproj it runs on (once per job).
QString rubyLine()
{
    return QStringLiteral("INFO XCODEPROJ ")
        + ScriptRunner::rubySetupLine();
}

QStringList logLines(const Logger& logger)
{
    QStringList lines;
    for (const LogEntry& entry : logger.logs()) {
        if (entry.stage.isEmpty())
            lines << entry.message;
        else
            lines << logLevelText(entry.level) + QLatin1Char(' ') + entry.stage + QLatin1Char(' ') + entry.message;
    }
    return lines;
}

// Runs the updater on a worker thread, as the job does; rethrows its error.
void runUpdater(Logger& logger, const ScriptFolder& folder)
{
    bool done = false;
    std::exception_ptr error;
    runOnWorker(
        &logger,
        [&] { XcodeProjAutoUpdater(&logger).run(folder.project, folder.actions, folder.policy, folder.sdk); },
        [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
    ASSERT_TRUE(spinUntil([&] { return done; }, 60000));
    logger.sync();
    if (error)
        std::rethrow_exception(error);
}

} // namespace

TEST(XcodeProjAutoUpdater, RunsTheThreeScriptsInOrder)
{
    ScriptFolder folder;
    folder.add("auto_update_xcodeproj");
    folder.add("repair_managed_build_phase_refs");
    folder.add("sync_project_versions");
    ScopedSettings settings([&](Settings& s) { s.resourcesDir = folder.resources.path(); });

    Logger logger;
    runUpdater(logger, folder);

    const QString p = folder.project, a = folder.actions, j = folder.policy, t = folder.sdk;
    EXPECT_EQ(folder.calls(), QStringList({
                                  "auto_update_xcodeproj|" + p + "|" + a + "|" + j,
                                  "auto_update_xcodeproj|" + p + "|" + a + "|" + j,
                                  "repair_managed_build_phase_refs|" + p + "|" + j,
                                  "sync_project_versions|" + p + "|" + t,
                              }));
    EXPECT_EQ(logLines(logger), QStringList({
                                    "INFO XCODEPROJ 开始修改 Xcode 工程",
                                    "INFO XCODEPROJ 使用脚本：auto_update_xcodeproj.rb",
                                    "INFO XCODEPROJ 第 1 轮同步",
                                    "INFO XCODEPROJ 执行脚本：auto_update_xcodeproj.rb",
                                    rubyLine(),
                                    "output of auto_update_xcodeproj",
                                    "INFO XCODEPROJ 第 2 轮收敛",
                                    "INFO XCODEPROJ 执行脚本：auto_update_xcodeproj.rb",
                                    "output of auto_update_xcodeproj",
                                    "INFO XCODEPROJ 使用脚本：repair_managed_build_phase_refs.rb",
                                    "INFO XCODEPROJ 执行脚本：repair_managed_build_phase_refs.rb",
                                    "output of repair_managed_build_phase_refs",
                                    "INFO XCODEPROJ 使用脚本：sync_project_versions.rb",
                                    "INFO XCODEPROJ 执行脚本：sync_project_versions.rb",
                                    "output of sync_project_versions",
                                    "INFO XCODEPROJ Xcode 工程配置完成",
                                }));
}

TEST(XcodeProjAutoUpdater, ScriptsGetFullPaths)
{
    ScriptFolder folder;
    folder.add("auto_update_xcodeproj");
    folder.add("repair_managed_build_phase_refs");
    folder.add("sync_project_versions");
    ScopedSettings settings([&](Settings& s) { s.resourcesDir = folder.resources.path(); });
    // A project path given with a trailing "/.." detour and a relative template path.
    const QString relativeSdk = QDir::current().relativeFilePath(folder.sdk);

    Logger logger;
    bool done = false;
    runOnWorker(
        &logger,
        [&] {
            XcodeProjAutoUpdater(&logger).run(folder.project + QStringLiteral("/../Game"), folder.actions,
                                              folder.policy, relativeSdk);
        },
        [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }, 60000));
    const QStringList calls = folder.calls();
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[3], "sync_project_versions|" + folder.project + "|" + folder.sdk);
}

TEST(XcodeProjAutoUpdater, MissingLaterScriptFailsAfterTheEarlierOnesRan)
{
    ScriptFolder folder;
    folder.add("auto_update_xcodeproj");
    folder.add("repair_managed_build_phase_refs");
    ScopedSettings settings([&](Settings& s) { s.resourcesDir = folder.resources.path(); });

    Logger logger;
    try {
        runUpdater(logger, folder);
        ADD_FAILURE() << "no error";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), QStringLiteral("XcodeProj"));
        EXPECT_EQ(e.code(), -100);
        EXPECT_EQ(e.description(), QStringLiteral("缺少 Ruby 脚本：sync_project_versions.rb"));
    }
    EXPECT_EQ(folder.calls().size(), 3);
    EXPECT_EQ(logLines(logger).last(), QStringLiteral("ERROR RUBY 缺少 Ruby 脚本：sync_project_versions.rb"));
    EXPECT_FALSE(logLines(logger).contains(QStringLiteral("INFO XCODEPROJ Xcode 工程配置完成")));
}

TEST(XcodeProjAutoUpdater, MissingFirstScriptRunsNothing)
{
    ScriptFolder folder;
    folder.add("repair_managed_build_phase_refs");
    folder.add("sync_project_versions");
    ScopedSettings settings([&](Settings& s) { s.resourcesDir = folder.resources.path(); });

    Logger logger;
    EXPECT_THROW(runUpdater(logger, folder), DomainError);
    EXPECT_TRUE(folder.calls().isEmpty());
    EXPECT_EQ(logLines(logger), QStringList({"INFO XCODEPROJ 开始修改 Xcode 工程",
                                             "ERROR RUBY 缺少 Ruby 脚本：auto_update_xcodeproj.rb"}));
}

TEST(XcodeProjAutoUpdater, FailingFirstPassStopsBeforeTheSecond)
{
    ScriptFolder folder;
    folder.add("auto_update_xcodeproj", 1);
    folder.add("repair_managed_build_phase_refs");
    folder.add("sync_project_versions");
    ScopedSettings settings([&](Settings& s) { s.resourcesDir = folder.resources.path(); });

    Logger logger;
    try {
        runUpdater(logger, folder);
        ADD_FAILURE() << "no error";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), QStringLiteral("ScriptRunner"));
        EXPECT_EQ(e.code(), 1);
    }
    EXPECT_EQ(folder.calls().size(), 1);
    const QStringList lines = logLines(logger);
    EXPECT_EQ(lines.last(), QStringLiteral("output of auto_update_xcodeproj"));
    EXPECT_FALSE(lines.contains(QStringLiteral("INFO XCODEPROJ 第 2 轮收敛")));
}

TEST(XcodeProjAutoUpdater, WritesBothInputFilesBesideTheProjectRoot)
{
    TempDir work;
    const QString project = work.mkdir(QStringLiteral("Game"));
    work.write(QStringLiteral("build_actions.json"), "stale content that must be replaced");
    const TemplateProjectPolicy policy = TemplateProjectPolicy::defaultPolicy(ProjectEngine::unity);
    const QList<BuildAction> actions = {
        BuildAction{QUuid::createUuid(), BuildPhaseType::linkBinary, QStringLiteral("A.xcframework"), true,
                    QStringLiteral("工程期望项")},
    };

    const XcodeProjAutoUpdater::InputFiles files =
        XcodeProjAutoUpdater::writeInputFiles(project + QLatin1Char('/'), actions, policy);

    EXPECT_EQ(files.buildActionsPath, work.file(QStringLiteral("build_actions.json")));
    EXPECT_EQ(files.policyPath, work.file(QStringLiteral("project_policy.json")));
    EXPECT_EQ(readFile(files.buildActionsPath), encodeBuildActions(actions));
    EXPECT_EQ(readFile(files.policyPath), policy.toJson());
    EXPECT_EQ(listTree(work.path()), QStringList({"Game", "build_actions.json", "project_policy.json"}));

    // A parent that cannot take files (here: it is a file itself) fails the write.
    const QString notAFolder = work.write(QStringLiteral("plain.txt"), "x");
    EXPECT_THROW(XcodeProjAutoUpdater::writeInputFiles(notAFolder + QStringLiteral("/Game"), actions, policy),
                 SystemError);
}
