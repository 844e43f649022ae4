/*
 * Runs the corvane-cli executable through runCorvaneCli for each project command and checks its
 * exit code, stdout and stderr exactly. Each test builds fixture projects in temporary folders
 * with TemplateProjectBuilder, runs one subcommand on them, and compares the output with what the
 * in-process library reports for the same folder, such as ProjectStructureCheck::check. Exit code
 * 0 means success, 1 a failed check or an unreadable project, and 2 a malformed call that prints
 * usage.
 */
#include "project/ProjectStructureCheck.h"
#include "project_support.h"
#include "support/CliRunner.h"
#include "support/TemplateProjectBuilder.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::CliRun;
using corvane::test::TempDir;
using corvane::test::TemplateProjectBuilder;

namespace {

CliRun runCli(const QStringList& arguments)
{
    // Every CLI run in this file is given the same 30000 ms timeout option.
    return corvane::test::runCorvaneCli(arguments, {.timeoutMs = 30000});
}

} // namespace

TEST(CliCheck, PrintsTheCheckLinesAndExitsByVerdict)
{
    TempDir valid;
    TemplateProjectBuilder::iosCocos3(valid.path()).engineVersion(QStringLiteral("3.8.2")).build();
    TempDir invalid;
    TemplateProjectBuilder::iosUnity(invalid.path()).withoutXcodeProject().build();
    TempDir empty;

    // The valid Cocos 3 project must exit 0, while a Unity project built withoutXcodeProject and
    // an empty folder must both exit 1.
    for (const auto& [root, exitCode] : {std::pair{valid.path(), 0}, std::pair{invalid.path(), 1}, std::pair{empty.path(), 1}}) {
        const CliRun run = runCli({QStringLiteral("check"), root});
        EXPECT_EQ(run.exitCode, exitCode) << root.toStdString();
        // stdout must equal the library's own check messages, one per line with a trailing
        // newline, so the CLI and the library cannot report different results for one folder.
        EXPECT_EQ(run.out, ProjectStructureCheck::check(root).messages.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        // Even failing checks write nothing to stderr: the verdict is carried by the exit code
        // alone.
        EXPECT_EQ(run.err, QString());
    }
}

TEST(CliIdentity, PrintsBothIdentifiersOrTheErrorDescription)
{
    TempDir ios;
    TemplateProjectBuilder::iosCocos2(ios.path()).zeqId(QStringLiteral("key-ios")).dlBuildId(QStringLiteral("123")).build();
    // The identity command prints zeqId and then dlBuildId as key=value lines, in that order, for
    // iOS and Android alike.
    CliRun run = runCli({QStringLiteral("identity"), ios.path()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QStringLiteral("zeqId=key-ios\ndlBuildId=123\n"));

    TempDir android;
    TemplateProjectBuilder::android(android.path()).zeqId(QStringLiteral("key-droid")).dlBuildId(QStringLiteral("9")).build();
    run = runCli({QStringLiteral("identity"), android.path()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QStringLiteral("zeqId=key-droid\ndlBuildId=9\n"));

    TempDir unknown;
    // An empty folder is no known project type: stdout stays empty, and stderr gets the error
    // description with the root path and a newline.
    run = runCli({QStringLiteral("identity"), unknown.path()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, QString());
    EXPECT_EQ(run.err, QStringLiteral("无法识别工程类型，请确认选择的是有效工程根目录：") + unknown.path() + QLatin1Char('\n'));

    // Removing Info.plist from a recognised iOS project makes the dlBuildId read fail, and that
    // error's description, naming the full plist path, is what reaches stderr.
    QFile::remove(ios.file(QStringLiteral("Info.plist")));
    run = runCli({QStringLiteral("identity"), ios.path()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, QString());
    EXPECT_EQ(run.err, QStringLiteral("未找到 Info.plist：") + ios.file(QStringLiteral("Info.plist")) + QLatin1Char('\n'));
}

TEST(CliSummary, PrintsOneJsonObject)
{
    TempDir android;
    TemplateProjectBuilder::android(android.path())
        .zeqId(QStringLiteral("k"))
        .appName(QStringLiteral("星际消除"))
        .bundleId(QStringLiteral("com.example.stars"))
        .build();
    TempDir empty;
    // Each case pairs a folder with its expected field values; the empty folder still exits 0 and
    // expects all three keys present with empty strings.
    const struct {
        QString root;
        const char* zeqId;
        const char* appName;
        const char* bundleId;
    } cases[] = {{android.path(), "k", "星际消除", "com.example.stars"}, {empty.path(), "", "", ""}};
    for (const auto& c : cases) {
        const CliRun run = runCli({QStringLiteral("summary"), c.root});
        EXPECT_EQ(run.exitCode, 0);
        ASSERT_TRUE(run.out.endsWith(QLatin1Char('\n')));
        // A single newline, at the end, means the JSON object is printed compactly on one line.
        EXPECT_EQ(run.out.count(QLatin1Char('\n')), 1);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out.toStdString();
        const QJsonObject object = document.object();
        // QJsonObject::keys returns the keys sorted, so this requires exactly these three keys and
        // no others.
        EXPECT_EQ(object.keys(), (QStringList{QStringLiteral("appName"), QStringLiteral("bundleId"), QStringLiteral("zeqId")}));
        EXPECT_EQ(object.value(QStringLiteral("zeqId")).toString(), QString::fromUtf8(c.zeqId));
        EXPECT_EQ(object.value(QStringLiteral("appName")).toString(), QString::fromUtf8(c.appName));
        EXPECT_EQ(object.value(QStringLiteral("bundleId")).toString(), QString::fromUtf8(c.bundleId));
    }
}

TEST(Cli, WrongCallsPrintUsageAndExitTwo)
{
    // Each call has a missing, extra, unknown or empty argument; all must exit 2 with usage on
    // stderr and nothing on stdout.
    const QStringList calls[] = {
        {QStringLiteral("check")},
        {QStringLiteral("check"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("check"), QStringLiteral("--no-such-option"), QStringLiteral("/tmp")},
        {QStringLiteral("identity")},
        {QStringLiteral("identity"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("summary")},
        {QStringLiteral("summary"), QStringLiteral("")},
    };
    for (const QStringList& call : calls) {
        const CliRun run = runCli(call);
        EXPECT_EQ(run.exitCode, 2) << call.join(QLatin1Char(' ')).toStdString();
        // The usage text starts with the subcommand's own name, so a wrong call reports the usage
        // of the command that was called.
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("usage: corvane-cli ") + call.first())) << run.err.toStdString();
        EXPECT_EQ(run.out, QString());
    }
}

TEST(Cli, HelpListsTheProjectCommandsOnePerLine)
{
    const CliRun run = runCli({QStringLiteral("--help")});
    EXPECT_EQ(run.exitCode, 0);
    // The check synopsis is matched only up to its trailing space, so whatever follows the command
    // name on that line is not pinned here.
    for (const char* synopsis : {"check ", "identity DIR", "summary DIR"}) {
        // A line counts only if it starts with two spaces followed by the escaped synopsis, and
        // each command must have exactly one such line.
        const QStringList matching = run.out.split(QLatin1Char('\n')).filter(QRegularExpression(
            QStringLiteral("^  ") + QRegularExpression::escape(QLatin1String(synopsis))));
        EXPECT_EQ(matching.size(), 1) << synopsis;
    }
}
