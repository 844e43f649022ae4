/*
 * Tests IPAExportExecutor in two ways. Its static rules are called directly: choosing the archive
 * signing, writing export options, naming IPAs, cleaning file names, classifying xcodebuild output
 * lines, building PATH and the environment, picking a developer folder, and mapping export methods
 * to each Xcode version. Whole runs go through the ExecutorRun fixture against the xcodebuild set
 * up by XcodeStandins, which records each call into a JSON-lines file. The fixture's run() builds
 * an executor with a fixed clock, catches what it throws, syncs the logger and keeps the generated
 * IPA list. Assertions then read the recorded calls, the output folder, the log lines and the
 * reveal records. ScopedEnv variables named CORVANE_FAKE_XCODEBUILD_* change what that xcodebuild
 * does for one test, such as failing, adding dSYMs, flooding output or splitting writes.
 */
#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"
#include "ipa/IPAExportExecutor.h"
#include "export_support.h"
#include "project/PropertyList.h"
#include "project/XcodeProjectParser.h"
#include "support/ScopedSettings.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimeZone>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <atomic>
#include <semaphore>

using namespace corvane;
using namespace corvane::test;

namespace {

// Gives the error's text through describeException, or an empty string when nothing was thrown.
// Because of this, ASSERT_EQ against QString() reads as "the run succeeded", and a failure prints
// the error text.
QString describe(const std::exception_ptr& error) { return error ? describeException(error) : QString(); }

// ---- pure rules ------------------------------------------------------------------------------

TEST(ExportRules, ArchiveSignsWithTheAdHocEntryEvenWhenAppStoreIsListedFirst)
{
    // This entry comes first in the list and is an App Store entry; the identity here must not
    // reach the archive.
    SigningConfig store{QStringLiteral("STORE00001"), QStringLiteral("com.a.b"), QStringLiteral("U1"), QStringLiteral("S"),
                        ExportMethod::appStore, QStringLiteral("Apple Development")};
    SigningConfig adhoc{QStringLiteral("ADHOC00001"), QStringLiteral("com.a.b"), QStringLiteral("U2"), QStringLiteral("A"),
                        ExportMethod::adHoc, QStringLiteral("Apple Distribution")};
    // With both entries, archiveSigning returns the ad-hoc one although it is second. With only
    // the store entry, that entry is returned, so a lone App Store signing can still archive.
    EXPECT_EQ(IPAExportExecutor::archiveSigning({store, adhoc}), adhoc);
    EXPECT_EQ(IPAExportExecutor::archiveSigning({store}), store);

    // An empty list has nothing to pick: archiveSigning throws IPAExportExecutorError instead of
    // returning a default entry.
    try {
        IPAExportExecutor::archiveSigning({});
        FAIL() << "an empty list has no archive signing";
    } catch (const IPAExportExecutorError& error) {
        // The description is compared exactly, so any change to its wording breaks this test.
        EXPECT_EQ(error.description(), QStringLiteral("未找到可用于 Archive 的签名配置"));
    }
}

TEST(ExportRules, ExportOptionsAreExact)
{
    // The bundle ID holds '&' and the profile name holds '<' and '>' to exercise XML escaping. In
    // the expected text the key shows '&' as '&amp;', and the profile name never appears, because
    // only the UUID is written under provisioningProfiles.
    const SigningConfig signing{QStringLiteral("TEAM123456"), QStringLiteral("com.example.a&b"), QStringLiteral("6C1D3F5A-0000"),
                                QStringLiteral("Puzzle <Store>"), ExportMethod::appStore, QStringLiteral("Apple Distribution")};
    // The plist is compared byte for byte: tab indentation and key order method,
    // provisioningProfiles, signingStyle, teamID. With the one-argument overload, appStore is
    // written as app-store-connect. The codeSignIdentity is not part of the output.
    EXPECT_EQ(IPAExportExecutor::exportOptionsPlist(signing),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                         "<plist version=\"1.0\">\n"
                         "<dict>\n"
                         "\t<key>method</key>\n\t<string>app-store-connect</string>\n"
                         "\t<key>provisioningProfiles</key>\n\t<dict>\n"
                         "\t\t<key>com.example.a&amp;b</key>\n\t\t<string>6C1D3F5A-0000</string>\n\t</dict>\n"
                         "\t<key>signingStyle</key>\n\t<string>manual</string>\n"
                         "\t<key>teamID</key>\n\t<string>TEAM123456</string>\n"
                         "</dict>\n</plist>\n"));
    SigningConfig adhoc = signing;
    // Only the method changes, so the single contains() check pins the ad-hoc method string of the
    // one-argument overload.
    adhoc.exportMethod = ExportMethod::adHoc;
    EXPECT_TRUE(IPAExportExecutor::exportOptionsPlist(adhoc).contains("<string>ad-hoc</string>"));
}

TEST(ExportRules, IpaBaseNames)
{
    // The fixed time makes the trailing stamp predictable: two digits each of year, month, day,
    // hour and minute. The 41 seconds do not appear in the expected name.
    const QDateTime when(QDate(2026, 3, 14), QTime(9, 5, 41));
    // The display name wins over the bundle name. Its colon and its space each become '_', giving
    // "My_Game__Pro". Version, build, the method's raw name and the stamp follow, all joined by
    // '_'.
    EXPECT_EQ(IPAExportExecutor::outputBaseName(QStringLiteral("My Game: Pro"), QStringLiteral("Bundle"), QStringLiteral("1.2"),
                                                QStringLiteral("7"), ExportMethod::adHoc, when),
              QStringLiteral("My_Game__Pro_1.2_7_ad-hoc_2603140905"));
    // Without a display name the bundle name counts; without both the app is "App".
    EXPECT_EQ(IPAExportExecutor::outputBaseName(std::nullopt, QStringLiteral("Puzzle"), std::nullopt, std::nullopt,
                                                ExportMethod::appStore, when),
              QStringLiteral("Puzzle_0.0_0_app-store-connect_2603140905"));
    // A missing version and build would become 0.0 and 0, as the previous case shows; here the
    // given 2.0 and 12 are used as they are.
    EXPECT_EQ(IPAExportExecutor::outputBaseName(std::nullopt, std::nullopt, QStringLiteral("2.0"), QStringLiteral("12"),
                                                ExportMethod::adHoc, when),
              QStringLiteral("App_2.0_12_ad-hoc_2603140905"));
    EXPECT_EQ(IPAExportExecutor::cleanFileName(QStringLiteral("a/b:c\\d?e%f*g|h\"i<j>k")), QStringLiteral("a_b_c_d_e_f_g_h_i_j_k"));
    // A run of blanks such as " \t  " collapses to a single '_'. The trailing newline also turns
    // into '_' instead of being trimmed, and non-Latin letters pass through unchanged.
    EXPECT_EQ(IPAExportExecutor::cleanFileName(QStringLiteral("消消乐 \t  大 作战\n")), QStringLiteral("消消乐_大_作战_"));
}

// ---- line filter -----------------------------------------------------------------------------

struct FilterCase {
    // Suffix of the generated test name; it must be unique and valid as a GoogleTest name.
    const char* name;
    // Raw xcodebuild output line, decoded with QString::fromUtf8 before classifyLine sees it.
    const char* line;
    // nullopt means classifyLine drops the line; otherwise this is the level the line is logged
    // at.
    std::optional<LogLevel> level;
};

// The case's name, so that test listings stay stable.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// Each parameter is one classifyLine call with its expected result.
class LineFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LineFilter, KeepsDiagnosticsAndDropsNoise)
{
    EXPECT_EQ(IPAExportExecutor::classifyLine(QString::fromUtf8(GetParam().line)), GetParam().level);
}

// The cases set out the rules. Dropped: linker and compiler warnings, notes, include chains,
// source excerpts with a '|' gutter, marker and fix-it lines, cd lines, build product paths,
// exportArchive lines, destinations and blank lines. Errors: signing and profile complaints,
// matched case-insensitively, and "Command failed" even inside a DerivedData path. Info: result
// banners and other plain lines. The lambda at the end turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineFilter,
    ::testing::Values(
        FilterCase{"LinkerWarning", "ld: warning: ignoring duplicate libraries: '-lc++'", std::nullopt},
        FilterCase{"SigningError", "error: No signing certificate \"iOS Distribution\" found", LogLevel::error},
        FilterCase{"NoSigningCertificateAnyCase", "NO SIGNING CERTIFICATE matching team", LogLevel::error},
        FilterCase{"NeedsProfile", "\"Game\" requires a provisioning profile.", LogLevel::error},
        FilterCase{"NoProfilesSupport", "Pods does not support provisioning profiles", LogLevel::error},
        FilterCase{"FailedWinsOverNoise", "/DerivedData/Build/x.o: Command failed", LogLevel::error},
        FilterCase{"NumberedSource", "12 | let x = 1", std::nullopt},
        FilterCase{"IndentedNumberedSource", "   42 |     [application openURL:url];", std::nullopt},
        FilterCase{"MarkerLine", "      |                  ^~~~~~~", std::nullopt},
        // Clang's fix-it under the marker is part of the excerpt too.
        FilterCase{"FixItLine", "      |                  openURL:options:completionHandler:", std::nullopt},
        FilterCase{"ArchiveSucceeded", "** ARCHIVE SUCCEEDED **", LogLevel::info},
        FilterCase{"CompilerWarning", "/p/AppDelegate.mm:42:17: warning: 'openURL:' is deprecated", std::nullopt},
        FilterCase{"Note", "/p/x.h:7:1: note: marked deprecated here", std::nullopt},
        FilterCase{"IncludedFrom", "In file included from /p/ZEQAllLib/Headers/ZEQSDK.h:12:", std::nullopt},
        FilterCase{"ChangeDirectory", "    cd /Users/builder/Projects/Game", std::nullopt},
        FilterCase{"BuildProducts", "/x/Build/Products/Release-iphoneos/Game.app", std::nullopt},
        FilterCase{"ExportArchiveLine", "exportArchive Exported Game to: /out", std::nullopt},
        FilterCase{"Destination", "{ platform:iOS, id:dvtdevice-DVTiPhonePlaceholder }", std::nullopt},
        FilterCase{"BlankLine", "  \t \r", std::nullopt},
        FilterCase{"PlainLine", "Touching Game.app (in target 'Game' from project 'Game')", LogLevel::info}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(ExportRules, ChunksAreSplitAtLineFeedsKeepingTheUntrimmedLine)
{
    // The chunk holds a padded success banner, an empty line, a linker warning and a CRLF-ended
    // error. It is split on '\n' only, so the error keeps its '\r' and the banner its padding. The
    // empty line and the warning are dropped, leaving two entries.
    const auto kept = IPAExportExecutor::filterChunk(QStringLiteral("  ** EXPORT SUCCEEDED **  \n\nld: warning: x\nerror: boom\r\n"));
    // ASSERT rather than EXPECT, because the index reads below would go out of range on a shorter
    // list.
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].first, QStringLiteral("  ** EXPORT SUCCEEDED **  "));
    EXPECT_EQ(kept[0].second, LogLevel::info);
    EXPECT_EQ(kept[1].first, QStringLiteral("error: boom\r"));
    EXPECT_EQ(kept[1].second, LogLevel::error);
}

// ---- build environment -----------------------------------------------------------------------

TEST(ExportEnvironment, PathGetsTheMissingToolFoldersInFront)
{
    // The needed folders are /usr/bin, /bin, /usr/sbin, /sbin and Xcode's developer bin. Those
    // missing from PATH are put in front in that order, and the existing entries follow unchanged.
    // Here /usr/bin is already present, so only the other four are added before it.
    EXPECT_EQ(IPAExportExecutor::buildPath(QStringLiteral("/usr/bin:/opt/tools")),
              QStringLiteral("/bin:/usr/sbin:/sbin:/Applications/Xcode.app/Contents/Developer/usr/bin:/usr/bin:/opt/tools"));
    // An empty PATH yields just the five needed folders in their fixed order.
    EXPECT_EQ(IPAExportExecutor::buildPath(QString()),
              QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin:/Applications/Xcode.app/Contents/Developer/usr/bin"));
    // Empty segments are dropped. /sbin and /bin keep their given order and come after the three
    // folders that were added.
    EXPECT_EQ(IPAExportExecutor::buildPath(QStringLiteral("::/sbin:/bin::")),
              QStringLiteral("/usr/bin:/usr/sbin:/Applications/Xcode.app/Contents/Developer/usr/bin:/sbin:/bin"));
}

TEST(ExportEnvironment, DeveloperDirAndTemporaryFolder)
{
    // Counts calls of the xcode-select callback, to show when buildEnvironment asks it and when it
    // does not.
    int asked = 0;
    // Makes a callback that returns the given answer. An empty answer makes it throw
    // ShellError::commandFailed, as a failing xcode-select would.
    auto select = [&asked](QString answer) {
        return [&asked, answer]() -> QString {
            ++asked;
            if (answer.isEmpty())
                throw ShellError::commandFailed(2, QStringLiteral("xcode-select: error"));
            return answer;
        };
    };
    QProcessEnvironment base;
    base.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin"));
    // LANG starts as C to show that buildEnvironment overrides it.
    base.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    // An unrelated variable, used to show that the rest of the base environment passes through.
    base.insert(QStringLiteral("KEEP"), QStringLiteral("me"));

    // Nothing set: xcode-select's answer (an Xcode's developer folder), trimmed; TMPDIR from the system.
    TempDir xcode;
    // Creates X/Developer/usr/bin/xcodebuild in a temporary folder. section(0, -4) then drops the
    // last three path parts (usr, bin, xcodebuild), leaving the path of the X/Developer folder.
    const QString developer = xcode.write(QStringLiteral("X/Developer/usr/bin/xcodebuild"), "#!/bin/sh\n").section(QLatin1Char('/'), 0, -4);
    // The answer is padded with spaces and a newline to show it is trimmed. The third argument is
    // the system temporary folder, used when TMPDIR is unset.
    QProcessEnvironment env = IPAExportExecutor::buildEnvironment(base, select(QStringLiteral("  ") + developer + QStringLiteral("\n")),
                                                                  QStringLiteral("/tmp/sys"));
    EXPECT_EQ(env.value(QStringLiteral("DEVELOPER_DIR")), developer);
    EXPECT_EQ(env.value(QStringLiteral("TMPDIR")), QStringLiteral("/tmp/sys"));
    // LANG and LC_ALL are forced to en_US.UTF-8 and NSUnbufferedIO to YES, whatever the base held.
    EXPECT_EQ(env.value(QStringLiteral("LANG")), QStringLiteral("en_US.UTF-8"));
    EXPECT_EQ(env.value(QStringLiteral("LC_ALL")), QStringLiteral("en_US.UTF-8"));
    EXPECT_EQ(env.value(QStringLiteral("NSUnbufferedIO")), QStringLiteral("YES"));
    EXPECT_EQ(env.value(QStringLiteral("KEEP")), QStringLiteral("me"));
    // Exactly one question to xcode-select for this environment.
    EXPECT_EQ(asked, 1);

    // A set DEVELOPER_DIR and TMPDIR are kept; xcode-select is not asked.
    base.insert(QStringLiteral("DEVELOPER_DIR"), QStringLiteral("/Chosen"));
    // Both variables now have values of their own, which buildEnvironment must keep.
    base.insert(QStringLiteral("TMPDIR"), QStringLiteral("/mine"));
    env = IPAExportExecutor::buildEnvironment(base, select(QStringLiteral("/X")), QStringLiteral("/tmp/sys"));
    EXPECT_EQ(env.value(QStringLiteral("DEVELOPER_DIR")), QStringLiteral("/Chosen"));
    EXPECT_EQ(env.value(QStringLiteral("TMPDIR")), QStringLiteral("/mine"));
    // Still 1, so the callback from this call was never run.
    EXPECT_EQ(asked, 1);

    // Empty values count as unset; a failing xcode-select falls back to Xcode's folder only when
    // it exists (never on this machine), else DEVELOPER_DIR stays unset.
    ASSERT_FALSE(QFileInfo(QString::fromLatin1(IPAExportExecutor::kDefaultDeveloperDir)).exists());
    base.insert(QStringLiteral("DEVELOPER_DIR"), QString());
    base.insert(QStringLiteral("TMPDIR"), QString());
    // The throwing callback leaves DEVELOPER_DIR absent rather than empty, and the empty TMPDIR is
    // replaced by the system value.
    env = IPAExportExecutor::buildEnvironment(base, select(QString()), QStringLiteral("/tmp/sys"));
    EXPECT_FALSE(env.contains(QStringLiteral("DEVELOPER_DIR")));
    EXPECT_EQ(env.value(QStringLiteral("TMPDIR")), QStringLiteral("/tmp/sys"));
    // An answer made only of blanks trims to empty and is treated like a failed xcode-select.
    env = IPAExportExecutor::buildEnvironment(base, select(QStringLiteral(" \n")), QStringLiteral("/tmp/sys"));
    EXPECT_FALSE(env.contains(QStringLiteral("DEVELOPER_DIR")));
}

// When xcode-select names the Command Line Tools, xcodebuild cannot archive: the newest Xcode of
// the applications folder is used, and without one the export stops saying how to select Xcode.
TEST(ExportEnvironment, CommandLineToolsGiveWayToTheNewestXcode)
{
    // Applications folder handed to resolveDeveloperDir; it starts empty.
    TempDir apps;
    // Writes one app bundle whose version.plist carries CFBundleShortVersionString, optionally
    // with an xcodebuild inside. Returns its Contents/Developer path, which is what
    // resolveDeveloperDir is expected to return for a usable bundle.
    auto bundle = [&](const QString& name, const char* version, bool withXcodebuild) {
        apps.write(name + QStringLiteral("/Contents/version.plist"),
                   QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
                                  "<string>%1</string></dict></plist>").arg(QString::fromLatin1(version)).toUtf8());
        if (withXcodebuild)
            apps.write(name + QStringLiteral("/Contents/Developer/usr/bin/xcodebuild"), "#!/bin/sh\n");
        return apps.file(name + QStringLiteral("/Contents/Developer"));
    };
    // Recorded xcode-select output; the checks below show that it names
    // /Library/Developer/CommandLineTools.
    const QString commandLineTools = QString::fromUtf8(readFile(XcodeStandins::samplesDir() + QStringLiteral("/xcode-select/print-path-command-line-tools.txt")));
    auto select = [commandLineTools] { return commandLineTools; };
    QProcessEnvironment base;
    base.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin"));

    // No Xcode at all: a message that says what is missing and how to select it.
    QString note;
    // With no bundle in apps.path(), resolveDeveloperDir throws IPAExportExecutorError instead of
    // returning the Command Line Tools path.
    try {
        IPAExportExecutor::resolveDeveloperDir(base, select, apps.path(), &note);
        ADD_FAILURE() << "the Command Line Tools were accepted";
    } catch (const IPAExportExecutorError& error) {
        // The message starts by naming where xcode-select points, and it includes the sudo
        // xcode-select -s command needed to select Xcode.
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("未找到 Xcode：xcode-select 当前指向 /Library/Developer/CommandLineTools")))
            << error.description().toStdString();
        EXPECT_TRUE(error.description().contains(QStringLiteral("sudo xcode-select -s /Applications/Xcode.app/Contents/Developer")));
    }

    // This bundle has the highest version but no xcodebuild, so it must be skipped.
    bundle(QStringLiteral("Xcode-beta.app"), "26.1", false);   // no xcodebuild: not an Xcode to use
    const QString xcode154 = bundle(QStringLiteral("Xcode_15.4.app"), "15.4", true);
    // Only the 15.4 bundle is usable, so its developer folder is chosen.
    EXPECT_EQ(IPAExportExecutor::resolveDeveloperDir(base, select, apps.path(), &note), xcode154);
    const QString xcode162 = bundle(QStringLiteral("Xcode.app"), "16.2", true);
    bundle(QStringLiteral("Xcode_16.1.app"), "16.1", true);
    // With 15.4, 16.2 and 16.1 all usable, the highest version in version.plist wins. Xcode.app
    // carries no number in its name, so the choice cannot come from bundle names.
    EXPECT_EQ(IPAExportExecutor::resolveDeveloperDir(base, select, apps.path(), &note), xcode162);
    // note receives the Command Line Tools path and the folder used in its place.
    EXPECT_EQ(note, QStringLiteral("xcode-select 指向命令行工具（/Library/Developer/CommandLineTools），改用 ") + xcode162);

    // A DEVELOPER_DIR of the environment is the user's choice and stays.
    base.insert(QStringLiteral("DEVELOPER_DIR"), QStringLiteral("/Chosen"));
    // The note argument can be left out. An environment DEVELOPER_DIR is returned even though
    // usable bundles exist in apps.
    EXPECT_EQ(IPAExportExecutor::resolveDeveloperDir(base, select, apps.path()), QStringLiteral("/Chosen"));
}

// `xcodebuild -version` as recorded from each Xcode, and the export method names that Xcode takes.
TEST(ExportRules, MethodNamesFollowTheRecordedXcodeVersions)
{
    struct Case {
        const char* sample;
        // Expected parse result: major, minor, patch and build string; a two-part version such as
        // 15.2 has patch 0.
        XcodeVersion version;
        const char* adHoc;
        const char* appStore;
    };
    // app-store-connect is used from 15.3 on, and app-store before that. release-testing replaces
    // ad-hoc from 15.4 on.
    const QList<Case> cases = {
        {"version-14.3.1.txt", {14, 3, 1, QStringLiteral("14E300c")}, "ad-hoc", "app-store"},
        {"version-15.2.txt", {15, 2, 0, QStringLiteral("15C500b")}, "ad-hoc", "app-store"},
        {"version-15.3.txt", {15, 3, 0, QStringLiteral("15E204a")}, "ad-hoc", "app-store-connect"},
        {"version-15.4.txt", {15, 4, 0, QStringLiteral("15F31d")}, "release-testing", "app-store-connect"},
        {"version-16.2.txt", {16, 2, 0, QStringLiteral("16C5032a")}, "release-testing", "app-store-connect"},
        {"version-26.0.1.txt", {26, 0, 1, QStringLiteral("17A400")}, "release-testing", "app-store-connect"},
    };
    for (const Case& c : cases) {
        // Recorded output of xcodebuild -version for that release.
        const QString text = QString::fromUtf8(readFile(XcodeStandins::samplesDir() + QStringLiteral("/xcodebuild/") + QString::fromLatin1(c.sample)));
        const std::optional<XcodeVersion> version = XcodeVersion::parse(text);
        // ASSERT so that a failed parse does not dereference an empty optional below.
        ASSERT_TRUE(version) << c.sample;
        EXPECT_EQ(*version, c.version) << c.sample;
        EXPECT_EQ(exportOptionsMethod(ExportMethod::adHoc, version), QString::fromLatin1(c.adHoc)) << c.sample;
        EXPECT_EQ(exportOptionsMethod(ExportMethod::appStore, version), QString::fromLatin1(c.appStore)) << c.sample;
    }
    // Text without a version line parses to nullopt.
    EXPECT_EQ(XcodeVersion::parse(QStringLiteral("xcode-select: error: tool 'xcodebuild' requires Xcode")), std::nullopt);
    // An unknown version keeps the raw values.
    EXPECT_EQ(exportOptionsMethod(ExportMethod::adHoc, std::nullopt), QStringLiteral("ad-hoc"));
    EXPECT_EQ(exportOptionsMethod(ExportMethod::appStore, std::nullopt), QStringLiteral("app-store-connect"));
    SigningConfig signing{QStringLiteral("T"), QStringLiteral("com.a.b"), QStringLiteral("U"), QStringLiteral("P"), ExportMethod::adHoc,
                          QStringLiteral("Apple Distribution")};
    // The two-argument overload writes the given method string as is, whatever the signing's
    // method is.
    EXPECT_TRUE(IPAExportExecutor::exportOptionsPlist(signing, QStringLiteral("release-testing"))
                    .contains("<key>method</key>\n\t<string>release-testing</string>"));
}

// The line filter on what `xcodebuild -quiet` really prints (recorded samples, filled in as the
// stand-in fills them): warnings and source excerpts go, diagnostics stay as errors, the result
// line stays.
TEST(ExportRules, LineFilterOnRecordedQuietOutput)
{
    // Reads a recorded sample and fills its {…} fields with a project path, scheme, identity, team
    // and derived data folder, so that expected lines can be written out in full.
    auto sample = [](const char* name) {
        QString text = QString::fromUtf8(readFile(XcodeStandins::samplesDir() + QStringLiteral("/xcodebuild/") + QString::fromLatin1(name)));
        text.replace(QStringLiteral("{project_dir}"), QStringLiteral("/Users/dev/Games/PuzzleGame"));
        text.replace(QStringLiteral("{scheme}"), QStringLiteral("PuzzleGame"));
        text.replace(QStringLiteral("{identity}"), QStringLiteral("iPhone Distribution"));
        text.replace(QStringLiteral("{team}"), QStringLiteral("88L2Q4487U"));
        text.replace(QStringLiteral("{derived_data}"), QStringLiteral("/Users/dev/Games/IPAOutput/.CorvaneBuild/DerivedData"));
        return text;
    };
    using Kept = QList<QPair<QString, LogLevel>>;
    // A successful quiet archive leaves only its banner.
    EXPECT_EQ(IPAExportExecutor::filterChunk(sample("archive-quiet-success.txt")), (Kept{{QStringLiteral("** ARCHIVE SUCCEEDED **"), LogLevel::info}}));
    // The signing failure keeps the full diagnostic line and the ARCHIVE FAILED banner, both as
    // errors.
    EXPECT_EQ(IPAExportExecutor::filterChunk(sample("archive-quiet-signing-failure.txt")),
              (Kept{{QStringLiteral("/Users/dev/Games/PuzzleGame/PuzzleGame.xcodeproj: error: No signing certificate \"iPhone Distribution\" found: "
                                    "No \"iPhone Distribution\" signing certificate matching team ID \"88L2Q4487U\" with a private key was "
                                    "found. (in target 'PuzzleGame' from project 'PuzzleGame')"),
                     LogLevel::error},
                    {QStringLiteral("** ARCHIVE FAILED **"), LogLevel::error}}));
    // The compile error's excerpt is dropped. The summary stays: "The following build commands
    // failed:" as an error, while the count line, the indented command and "(2 failures)" stay as
    // info.
    const Kept compile = IPAExportExecutor::filterChunk(sample("archive-quiet-compile-error.txt"));
    EXPECT_EQ(compile, (Kept{{QStringLiteral("/Users/dev/Games/PuzzleGame/Classes/AppDelegate.mm:57:5: error: use of undeclared identifier 'ZEQSDKStart'"),
                              LogLevel::error},
                             {QStringLiteral("1 error generated."), LogLevel::info},
                             {QStringLiteral("** ARCHIVE FAILED **"), LogLevel::error},
                             {QStringLiteral("The following build commands failed:"), LogLevel::error},
                             {QStringLiteral("\tArchiving project PuzzleGame with scheme PuzzleGame"), LogLevel::info},
                             {QStringLiteral("(2 failures)"), LogLevel::info}}));
}

// ---- whole runs with the xcodebuild stand-in --------------------------------------------------

class ExecutorRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // HOME points at the work folder for the fixture's lifetime, so paths built from the
        // user's home stay inside it.
        home = std::make_unique<ScopedEnv>("HOME", work.path().toUtf8());
        // Sets up the xcodebuild that appends each of its calls to callLog().
        standins = std::make_unique<XcodeStandins>(callLog());
        // Writes the test project under work/Projects and keeps its root folder for the
        // assertions.
        root = project.write(work.file(QStringLiteral("Projects/") + project.name));
        // Both profiles are installed before every run test, so either method can be exported.
        installProfile(work.path(), TestProfile::adHoc());
        installProfile(work.path(), TestProfile::appStore());
    }

    QString callLog() const { return work.file(QStringLiteral("xcodebuild-calls.jsonl")); }
    // The output folder sits beside the project folder, under Projects.
    QString outputDir() const { return work.file(QStringLiteral("Projects/IPAOutput")); }
    // Each project builds in a folder of its own inside the shared output folder.
    QString buildDir() const { return outputDir() + QStringLiteral("/.CorvaneBuild_PuzzleGame"); }

    IPAExportConfig config(const QList<SigningConfig>& signings) const
    {
        // AppBuildInfo is left empty. The IPA names in these tests still carry the project's
        // display name, version and build, 消消乐, 1.0 and 7.
        return IPAExportConfig{XcodeProjectParser::locateProject(root, project.name), AppBuildInfo{}, signings, outputDir(), std::nullopt};
    }

    // Runs an export; returns the error it threw (null on success).
    std::exception_ptr run(const QList<SigningConfig>& signings)
    {
        // The reveal callback only records the path and whether it is a file, so the tests can
        // check what would be shown.
        IPAExportExecutor executor(config(signings), logger, [this](const QString& path, bool isFile) {
            revealed.append({path, isFile});
        });
        // Fixed clock with zero seconds. IPA names end in 2603140905, and the report name adds 00
        // for the seconds.
        executor.setClock([] { return QDateTime(QDate(2026, 3, 14), QTime(9, 5)); });
        std::exception_ptr error;
        try {
            executor.run();
        } catch (...) {
            error = std::current_exception();
        }
        // Log entries are flushed before anything reads them, here and in lines().
        logger.sync();
        // Stored even after a failed run, so failure tests can look at partial results.
        generated = executor.generatedIPAs();
        return error;
    }

    // "LEVEL STAGE message" of the entries written under a stage.
    QStringList lines() const
    {
        QStringList list;
        // Entries at LogLevel::null are skipped and never appear in the returned lines.
        for (const LogEntry& entry : logger.logs())
            if (entry.level != LogLevel::null)
                list.append(logLevelText(entry.level) + QLatin1Char(' ') + entry.stage + QLatin1Char(' ') + entry.message);
        return list;
    }
    QStringList outputEntries() const
    {
        // Hidden entries are included so the dot-file and any leftover build folder show up;
        // sorting by name allows exact list comparison.
        return QDir(outputDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Temporary root of everything the test writes; HOME points here.
    TempDir work;
    TestProject project;
    // Project folder returned by project.write; the recorded xcodebuild calls must run in it.
    QString root;
    Logger logger;
    // One record per reveal call: the path and whether it is a file.
    QList<QPair<QString, bool>> revealed;
    // generatedIPAs() of the latest run(), in list order.
    QStringList generated;
    // Restores HOME when the fixture is destroyed.
    std::unique_ptr<ScopedEnv> home;
    // Kept for the whole test, so that xcodebuild's recording stays in place.
    std::unique_ptr<XcodeStandins> standins;
};

TEST_F(ExecutorRun, AppStoreFirstArchivesWithAdHocAndExportsInListOrder)
{
    TestProfile adhoc = TestProfile::adHoc();
    TestProfile store = TestProfile::appStore();
    SigningConfig storeSigning = store.signing(ExportMethod::appStore);
    // This identity must not reach the archive call: it still uses Apple Distribution from the
    // ad-hoc entry.
    storeSigning.codeSignIdentity = QStringLiteral("Apple Development");   // never used for the archive
    ASSERT_EQ(describe(run({storeSigning, adhoc.signing(ExportMethod::adHoc)})), QString());

    QList<QJsonObject> calls = XcodeStandins::calls(callLog());
    // First the one look at the installed Xcode, then the build.
    ASSERT_EQ(calls.size(), 5);
    // takeFirst removes the -version call, so args(i) counts only clean, archive and the two
    // exports.
    EXPECT_EQ(calls.takeFirst().value(QStringLiteral("args")).toArray(), QJsonArray{QStringLiteral("-version")});
    // Turns the JSON argument array of call i into a QStringList for exact comparison.
    auto args = [&](int i) {
        QStringList list;
        for (const QJsonValue& value : calls[i].value(QStringLiteral("args")).toArray())
            list << value.toString();
        return list;
    };
    const QString xcodeproj = root + QStringLiteral("/PuzzleGame.xcodeproj");
    const QString derived = buildDir() + QStringLiteral("/DerivedData");
    const QString archive = buildDir() + QStringLiteral("/build.xcarchive");
    // Clean and archive share -quiet, the project, the scheme, the generic iOS destination and
    // DerivedData inside the build folder.
    EXPECT_EQ(args(0), QStringList({"-quiet", "clean", "-project", xcodeproj, "-scheme", "PuzzleGame", "-destination",
                                    "generic/platform=iOS", "-derivedDataPath", derived}));
    // Archive adds -archivePath and manual signing settings: team and identity come from the
    // ad-hoc entry.
    EXPECT_EQ(args(1), QStringList({"-quiet", "archive", "-project", xcodeproj, "-scheme", "PuzzleGame", "-archivePath", archive,
                                    "-destination", "generic/platform=iOS", "-derivedDataPath", derived, "CODE_SIGN_STYLE=Manual",
                                    "DEVELOPMENT_TEAM=TEAM123456", "CODE_SIGN_IDENTITY=Apple Distribution"}));
    // Exports run in list order, store first. Each has its own export_<method> folder and
    // exportOptions_<method>.plist, named by the raw method.
    EXPECT_EQ(args(2), QStringList({"-quiet", "-exportArchive", "-archivePath", archive, "-exportPath",
                                    buildDir() + "/export_app-store-connect", "-exportOptionsPlist",
                                    buildDir() + "/exportOptions_app-store-connect.plist"}));
    // Index 5 is the -exportPath value of the second export, the ad-hoc one.
    EXPECT_EQ(args(3).at(5), buildDir() + QStringLiteral("/export_ad-hoc"));
    // Every call ran in the project's folder with the build environment.
    for (const QJsonObject& call : calls) {
        // The working folder of every call, the -version call included, is the project root.
        EXPECT_EQ(call.value(QStringLiteral("cwd")).toString(), root);
        EXPECT_EQ(call.value(QStringLiteral("DEVELOPER_DIR")).toString(), standins->selectedDeveloperDir());
        EXPECT_EQ(call.value(QStringLiteral("LC_ALL")).toString(), QStringLiteral("en_US.UTF-8"));
        EXPECT_EQ(call.value(QStringLiteral("NSUnbufferedIO")).toString(), QStringLiteral("YES"));
    }

    // The IPAs are named after the app and kept in list order; only the App Store one has symbols.
    const QString stem = QStringLiteral("消消乐_1.0_7_");
    // Each name is the cleaned display name, version, build, raw method and clock stamp, kept in
    // signing-list order.
    ASSERT_EQ(generated, QStringList({outputDir() + "/" + stem + "app-store-connect_2603140905.ipa",
                                      outputDir() + "/" + stem + "ad-hoc_2603140905.ipa"}));
    // After success the build folder is gone from the listing. The export folders and option
    // files, the verification report, the hidden outputs file, both IPAs and one dSYM zip remain,
    // and only the App Store export has the zip.
    EXPECT_EQ(outputEntries(),
              QStringList({".corvane-outputs.json", "exportOptions_ad-hoc.plist", "exportOptions_app-store-connect.plist",
                           "export_ad-hoc", "export_app-store-connect", "verification_260314090500.json",
                           stem + "ad-hoc_2603140905.ipa",
                           stem + "app-store-connect_2603140905.dSYM.zip", stem + "app-store-connect_2603140905.ipa"}));
    // The IPA is a zip with the app under Payload.
    EXPECT_EQ(zipEntries(generated[1]).filter(QStringLiteral("Info.plist")), QStringList({"Payload/PuzzleGame.app/Info.plist"}));
    // One dSYM bundle gives the singular .dSYM.zip name, with the bundle stored under dSYMs/.
    EXPECT_TRUE(zipEntries(outputDir() + "/" + stem + "app-store-connect_2603140905.dSYM.zip")
                    .contains(QStringLiteral("dSYMs/PuzzleGame.app.dSYM/Contents/Resources/DWARF/PuzzleGame")));
    // Only the renamed IPA remains; xcodebuild's PuzzleGame.ipa is not left inside export_ad-hoc.
    EXPECT_FALSE(QFileInfo::exists(outputDir() + QStringLiteral("/export_ad-hoc/PuzzleGame.ipa")));

    // Two IPAs: the folder is opened.
    EXPECT_EQ(revealed, (QList<QPair<QString, bool>>{{outputDir(), false}}));

    // Log lines in the "LEVEL STAGE message" form built by lines().
    const QStringList log = lines();
    EXPECT_TRUE(log.contains(QStringLiteral("INFO CLEAN 临时构建目录：") + buildDir()));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO ARCHIVE xcodebuild 环境：DEVELOPER_DIR=") + standins->selectedDeveloperDir()));
    // The version comes from the -version call and is logged once, with its build string, under
    // the CLEAN stage.
    EXPECT_TRUE(log.contains(QStringLiteral("INFO CLEAN Xcode 版本：16.2（16C5032a）")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO ARCHIVE ** ARCHIVE SUCCEEDED **")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO EXPORT 导出 APP-STORE-CONNECT")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO EXPORT 导出 AD-HOC")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO DSYM 📦 dSYM 已导出：") + stem + QStringLiteral("app-store-connect_2603140905.dSYM.zip")));
    // xcodebuild's warnings and source excerpts never reach the log.
    EXPECT_TRUE(log.filter(QStringLiteral("warning:")).isEmpty()) << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("42 |")).isEmpty());
    EXPECT_TRUE(log.filter(QStringLiteral("^~~")).isEmpty());
    // Clean-up, then the verification of both IPAs, then the closing lines.
    const qsizetype cleanup = log.indexOf(QStringLiteral("INFO CLEANUP 🧹 已清理 xcarchive"));
    // The printed log helps find a missing step when this fails.
    ASSERT_GE(cleanup, 0) << log.join('\n').toStdString();
    // Order matters: both clean-ups come right before verification begins.
    EXPECT_EQ(log.mid(cleanup, 3), QStringList({"INFO CLEANUP 🧹 已清理 xcarchive", "INFO CLEANUP 🧹 已清理 Corvane 临时构建目录",
                                                "INFO VERIFY 校验导出的 IPA"}));
    // Each IPA is verified, in list order.
    EXPECT_EQ(log.filter(QStringLiteral("INFO VERIFY 校验安装包：")),
              QStringList({"INFO VERIFY 校验安装包：" + stem + "app-store-connect_2603140905.ipa",
                           "INFO VERIFY 校验安装包：" + stem + "ad-hoc_2603140905.ipa"}));
    EXPECT_TRUE(log.filter(QRegularExpression(QStringLiteral("^(WARN|ERROR) VERIFY"))).isEmpty()) << log.join('\n').toStdString();
    // The last three lines are the report path, the output folder, and the closing line with the
    // methods joined by " + ".
    EXPECT_EQ(log.mid(log.size() - 3),
              QStringList({"INFO VERIFY 📝 校验报告：" + outputDir() + "/verification_260314090500.json",
                           "INFO DONE 📂 IPA 输出目录：" + outputDir(),
                           "INFO DONE 🎉🎉🎉 app-store-connect + ad-hoc 全部导出完成 🎉🎉🎉"}));
    // The process-wide running flag is cleared after a successful run.
    EXPECT_FALSE(IPAExportExecutor::isExportRunning());
}

// The export options name the method the installed Xcode understands (Xcode 14.3 refuses
// "app-store-connect", Xcode 26 refuses "ad-hoc"); folders, option files and IPAs keep the raw values.
TEST_F(ExecutorRun, ExportMethodNamesFollowTheInstalledXcode)
{
    // Xcode version to report, then the method strings expected in the ad-hoc and the
    // app-store-connect option files.
    const QList<QPair<QString, QStringList>> cases = {
        {QStringLiteral("14.3.1"), {QStringLiteral("ad-hoc"), QStringLiteral("app-store")}},
        {QStringLiteral("15.3"), {QStringLiteral("ad-hoc"), QStringLiteral("app-store-connect")}},
        {QStringLiteral("15.4"), {QStringLiteral("release-testing"), QStringLiteral("app-store-connect")}},
        {QStringLiteral("26.0.1"), {QStringLiteral("release-testing"), QStringLiteral("app-store-connect")}},
    };
    // Ad-hoc is listed first this time, so generated lists the ad-hoc IPA first.
    const QList<SigningConfig> both = {TestProfile::adHoc().signing(ExportMethod::adHoc), TestProfile::appStore().signing(ExportMethod::appStore)};
    for (const auto& [version, methods] : cases) {
        standins->setXcodeVersion(version);
        // The log is cleared per version, so the version line is counted for this run only.
        logger.clear();
        ASSERT_EQ(describe(run(both)), QString()) << version.toStdString() << "\n" << lines().join('\n').toStdString();
        auto method = [&](const char* raw) {
            // Parses the option file named by the raw method and returns its method string, or
            // empty if it has none.
            const propertylist::Node plist = propertylist::parse(readFile(outputDir() + QStringLiteral("/exportOptions_%1.plist").arg(QString::fromLatin1(raw))));
            return propertylist::dictionaryString(plist, "method").value_or(QString());
        };
        EXPECT_EQ(method("ad-hoc"), methods[0]) << version.toStdString();
        EXPECT_EQ(method("app-store-connect"), methods[1]) << version.toStdString();
        EXPECT_EQ(generated.size(), 2);
        EXPECT_TRUE(generated[0].endsWith(QStringLiteral("_ad-hoc_2603140905.ipa")));
        EXPECT_TRUE(generated[1].endsWith(QStringLiteral("_app-store-connect_2603140905.ipa")));
        logger.sync();
        // Exactly one version line per run, and it shows the version set for this run.
        EXPECT_EQ(lines().filter(QStringLiteral("Xcode 版本：") + version).size(), 1) << lines().join('\n').toStdString();
    }
    // xcodebuild -version is asked once per export.
    int versionCalls = 0;
    for (const QJsonObject& call : XcodeStandins::calls(callLog()))
        versionCalls += call.value(QStringLiteral("args")).toArray().contains(QStringLiteral("-version")) ? 1 : 0;
    // One -version call per run across the four runs, so each executor asks xcodebuild again.
    EXPECT_EQ(versionCalls, int(cases.size()));
}

// A compile error under -quiet: its diagnostic is logged as an error, its source excerpt is not.
TEST_F(ExecutorRun, QuietCompileErrorIsLoggedWithoutItsExcerpt)
{
    // Makes the archive step fail with a compile error.
    ScopedEnv fail("CORVANE_FAKE_XCODEBUILD_FAIL", QByteArray("archive:compile"));
    EXPECT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QStringLiteral("xcodebuild 失败（exit 65）"));
    const QStringList log = lines();
    // The diagnostic is logged at ERROR under ARCHIVE, with the real project root in its path.
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR ARCHIVE ") + root + QStringLiteral("/Classes/AppDelegate.mm:57:5: error: use of undeclared identifier 'ZEQSDKStart'")))
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR ARCHIVE ** ARCHIVE FAILED **")));
    // The numbered source excerpt of the failing line does not appear.
    EXPECT_TRUE(log.filter(QStringLiteral("57 |")).isEmpty());
    EXPECT_TRUE(log.filter(QStringLiteral("CompileC")).isEmpty());
}

TEST_F(ExecutorRun, OneIpaIsRevealedAndTwoDsymBundlesMakeADsymsZip)
{
    // The archive will hold two dSYM bundles.
    ScopedEnv dsyms("CORVANE_FAKE_XCODEBUILD_DSYMS", QByteArray("2"));
    ASSERT_EQ(describe(run({TestProfile::appStore().signing(ExportMethod::appStore)})), QString());
    ASSERT_EQ(generated.size(), 1);
    // With a single IPA the file itself is revealed, not the folder.
    EXPECT_EQ(revealed, (QList<QPair<QString, bool>>{{generated.first(), true}}));
    // Two bundles give the plural .dSYMs.zip, where one bundle gives .dSYM.zip.
    EXPECT_TRUE(outputEntries().contains(QStringLiteral("消消乐_1.0_7_app-store-connect_2603140905.dSYMs.zip")));
    // The archive was made with the only entry, an App Store one.
    EXPECT_TRUE(lines().contains(QStringLiteral("INFO DONE 🎉🎉🎉 app-store-connect 全部导出完成 🎉🎉🎉")));
}

TEST_F(ExecutorRun, AdHocOnlyMakesNoSymbolsAndRepeatedRunsReplaceTheIpa)
{
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QString());
    // The fixed clock makes the second run produce the same name.
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QString());
    // Only one IPA remains, so the second run replaced the first rather than adding beside it.
    EXPECT_EQ(outputEntries().filter(QStringLiteral(".ipa")), QStringList({"消消乐_1.0_7_ad-hoc_2603140905.ipa"}));
    // An ad-hoc-only run writes no dSYM archive.
    EXPECT_TRUE(outputEntries().filter(QStringLiteral("dSYM")).isEmpty());
}

TEST_F(ExecutorRun, CleanFailureOnlyWarns)
{
    ScopedEnv fail("CORVANE_FAKE_XCODEBUILD_FAIL", QByteArray("clean"));
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QString());
    // The clean failure is logged as a warning carrying the xcodebuild error, and the run still
    // produces its IPA.
    EXPECT_TRUE(lines().contains(QStringLiteral("WARN CLEAN Clean 失败，继续导出：xcodebuild 失败（exit 65）")));
    EXPECT_EQ(generated.size(), 1);
}

struct FailureCase {
    const char* name;
    // Environment variable set through ScopedEnv for the case.
    const char* variable;
    const char* value;
    // Chooses the App Store profile and method instead of the ad-hoc ones.
    bool appStore;
    // Exact expected description of the thrown error.
    const char* message;
};

// The case's name, so that test listings stay stable.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Takes the run helpers of ExecutorRun and the parameters of FailureCase.
class ExecutorFailure : public ExecutorRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExecutorFailure, FailsWithItsMessageAndLeavesWhatWasWritten)
{
    ScopedEnv change(GetParam().variable, QByteArray(GetParam().value));
    const TestProfile profile = GetParam().appStore ? TestProfile::appStore() : TestProfile::adHoc();
    const std::exception_ptr error =
        run({profile.signing(GetParam().appStore ? ExportMethod::appStore : ExportMethod::adHoc)});
    EXPECT_EQ(describe(error), QString::fromUtf8(GetParam().message));
    // The build folder is left in place when these failures stop the run.
    EXPECT_TRUE(QFileInfo(buildDir()).isDir());
    EXPECT_TRUE(revealed.isEmpty());
    // The running flag is cleared even when run() throws.
    EXPECT_FALSE(IPAExportExecutor::isExportRunning());
}

// ExportFails and NoDsyms use an App Store entry, the method whose runs produce a dSYM zip above.
// The two xcodebuild failures differ in exit code, 65 for archive and 70 for export.
INSTANTIATE_TEST_SUITE_P(
    Runs, ExecutorFailure,
    ::testing::Values(FailureCase{"ArchiveFails", "CORVANE_FAKE_XCODEBUILD_FAIL", "archive", false, "xcodebuild 失败（exit 65）"},
                      FailureCase{"ExportFails", "CORVANE_FAKE_XCODEBUILD_FAIL", "export", true, "xcodebuild 失败（exit 70）"},
                      FailureCase{"NoIpa", "CORVANE_FAKE_XCODEBUILD_NO_IPA", "1", false, "未找到导出的 IPA 文件"},
                      FailureCase{"NoDsyms", "CORVANE_FAKE_XCODEBUILD_DSYMS", "0", true, "Archive 中未找到 dSYMs"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ExecutorRun, SigningErrorsReachTheLogAsErrorLines)
{
    ScopedEnv fail("CORVANE_FAKE_XCODEBUILD_FAIL", QByteArray("archive"));
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QStringLiteral("xcodebuild 失败（exit 65）"));
    // Every line logged at ERROR under ARCHIVE.
    const QStringList errors = lines().filter(QStringLiteral("ERROR ARCHIVE "));
    // Standard output and standard error are read side by side, so their lines may interleave.
    // What the recorded failure prints: the signing diagnostic and the result line.
    ASSERT_EQ(errors.size(), 2) << lines().join('\n').toStdString();
    // The full signing diagnostic, with the project root and team, arrives as one ERROR line.
    EXPECT_TRUE(errors.contains(QStringLiteral("ERROR ARCHIVE ") + root + QStringLiteral("/PuzzleGame.xcodeproj: error: No signing certificate "
                                "\"Apple Distribution\" found: No \"Apple Distribution\" signing certificate matching team ID \"TEAM123456\" with a "
                                "private key was found. (in target 'PuzzleGame' from project 'PuzzleGame')")))
        << errors.join('\n').toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("ERROR ARCHIVE ** ARCHIVE FAILED **")));
    // The build folder survives the archive failure.
    EXPECT_TRUE(QFileInfo(buildDir()).isDir());
}

// What the export hands back is checked against what was chosen and written: Xcode embedding
// another profile than the chosen one, a build phase that rewrote the version. The run fails with
// the check's text after clean-up; the IPA and the report stay, nothing is revealed.
TEST_F(ExecutorRun, AFailedVerificationFailsTheRunAndKeepsTheIpa)
{
    const TestProfile adhoc = TestProfile::adHoc();
    // A second copy of the App Store profile; its path is handed to the variable that makes
    // xcodebuild embed it.
    const QString otherProfile = installProfile(work.path(), TestProfile::appStore());
    struct Case {
        const char* variable;
        QByteArray value;
        QString message;
    };
    // Each case makes the exported app disagree with the choice, by a different embedded profile
    // or a changed short version; message is the exact expected check text.
    const QList<Case> cases = {
        {"CORVANE_FAKE_XCODEBUILD_EMBED_PROFILE", otherProfile.toUtf8(),
         QStringLiteral("嵌入的描述文件 UUID 为 ") + TestProfile::appStore().uuid + QStringLiteral("，本次选择的是 ") + adhoc.uuid},
        {"CORVANE_FAKE_XCODEBUILD_INFO", QByteArray("CFBundleShortVersionString=1.1"), QStringLiteral("版本号为 1.1，应为 1.0")},
    };
    for (const Case& c : cases) {
        ScopedEnv change(c.variable, c.value);
        // Each case starts from an empty output folder and fresh log and reveal records.
        QDir(outputDir()).removeRecursively();
        logger.clear();
        revealed.clear();
        IPAExportConfig exportConfig = config({adhoc.signing(ExportMethod::adHoc)});
        // Name, version and build are given so that the version check has 1.0 to compare with.
        exportConfig.appInfo = AppBuildInfo{QStringLiteral("消消乐"), QStringLiteral("1.0"), QStringLiteral("7")};
        IPAExportExecutor executor(exportConfig, logger, [this](const QString& path, bool isFile) { revealed.append({path, isFile}); });
        std::exception_ptr error;
        try {
            executor.run();
        } catch (...) {
            error = std::current_exception();
        }
        logger.sync();
        EXPECT_EQ(describe(error), c.message) << c.variable;
        // The IPA is still listed and still on disk despite the failure.
        ASSERT_EQ(executor.generatedIPAs().size(), 1);
        EXPECT_TRUE(QFileInfo(executor.generatedIPAs().first()).isFile());
        EXPECT_TRUE(lines().contains(QStringLiteral("ERROR VERIFY ❌ ") + c.message)) << lines().join('\n').toStdString();
        // No DONE line, so the run stopped before its closing lines.
        EXPECT_TRUE(lines().filter(QStringLiteral("INFO DONE")).isEmpty());
        // Clean-up ran before the failure: the build folder is gone.
        EXPECT_FALSE(QFileInfo::exists(buildDir()));
        EXPECT_TRUE(revealed.isEmpty());
        // The report file exists and its failed field is true.
        ASSERT_TRUE(QFileInfo(executor.verificationReportPath()).isFile());
        const QJsonObject report = QJsonDocument::fromJson(readFile(executor.verificationReportPath())).object();
        EXPECT_TRUE(report.value(QStringLiteral("failed")).toBool());
        ASSERT_EQ(executor.verificationReports().size(), 1);
        // The report's first failure has the same text the run threw.
        EXPECT_EQ(executor.verificationReports().first().firstFailure()->text, c.message);
        EXPECT_FALSE(IPAExportExecutor::isExportRunning());
    }
}

TEST(ExecutorExpectations, WildcardProfilesLeaveTheBundleIdentifierToTheProfileCheck)
{
    // A wildcard bundle ID, as a wildcard profile would carry.
    SigningConfig signing{QStringLiteral("TEAM123456"), QStringLiteral("com.example.*"), QStringLiteral("UUID-1"),
                          QStringLiteral("Wild"), ExportMethod::appStore, QStringLiteral("Apple Distribution")};
    const AppBuildInfo info{QStringLiteral("Game"), QStringLiteral("2.0"), QStringLiteral("9")};
    PackageExpectations expected = IPAExportExecutor::expectationsFor(signing, info);
    // A wildcard gives an empty identifier, so no exact identifier is expected.
    EXPECT_EQ(expected.identifier, QString());
    // The method uses the export options name app-store-connect.
    EXPECT_EQ(expected.method, QStringLiteral("app-store-connect"));
    EXPECT_EQ(expected.profileUUID, QStringLiteral("UUID-1"));
    EXPECT_EQ(expected.teamID, QStringLiteral("TEAM123456"));
    EXPECT_EQ(expected.version, QStringLiteral("2.0"));
    EXPECT_EQ(expected.build, QStringLiteral("9"));
    EXPECT_EQ(expected.displayName, QStringLiteral("Game"));
    signing.bundleID = QStringLiteral("com.example.game");
    // A concrete bundle ID is passed through as the expected identifier.
    EXPECT_EQ(IPAExportExecutor::expectationsFor(signing, info).identifier, QStringLiteral("com.example.game"));
}

TEST_F(ExecutorRun, WrongProfileIsRefusedByTheExport)
{
    SigningConfig signing = TestProfile::adHoc().signing(ExportMethod::adHoc);
    // A bundle ID other than the archived app's.
    signing.bundleID = QStringLiteral("com.other.app");   // the archived app is com.example.puzzlegame
    // The export step fails with exit 70, and xcodebuild's exportArchive error is logged under
    // EXPORT.
    EXPECT_EQ(describe(run({signing})), QStringLiteral("xcodebuild 失败（exit 70）"));
    EXPECT_FALSE(lines().filter(QStringLiteral("ERROR EXPORT error: exportArchive:")).isEmpty());
}

TEST_F(ExecutorRun, MissingSigningScriptIsReportedUnderRuby)
{
    TempDir emptyResources;
    // resourcesDir points at an empty folder for this test only, so the signing script cannot be
    // found.
    ScopedSettings settings([&](Settings& s) { s.resourcesDir = emptyResources.path(); });
    // The run fails naming the missing script and logs that under the RUBY stage.
    EXPECT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QStringLiteral("缺少 Ruby 脚本：ipa_config_signing.rb"));
    EXPECT_TRUE(lines().contains(QStringLiteral("ERROR RUBY 缺少 Ruby 脚本：ipa_config_signing.rb")));
}

TEST_F(ExecutorRun, SigningScriptConfiguresTheProjectForManualSigning)
{
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QString());
    // Reads back the project file after the run to see what the signing script changed.
    const XcodeProjectSnapshot snapshot = readXcodeProject(root + QStringLiteral("/PuzzleGame.xcodeproj"));
    const auto* target = snapshot.target(QStringLiteral("PuzzleGame"));
    ASSERT_NE(target, nullptr);
    // Every build configuration of the target gets manual signing, the team, and the profile's
    // name as specifier.
    for (const QJsonObject& settings : target->settings) {
        EXPECT_EQ(settings.value(QStringLiteral("CODE_SIGN_STYLE")).toString(), QStringLiteral("Manual"));
        EXPECT_EQ(settings.value(QStringLiteral("DEVELOPMENT_TEAM")).toString(), QStringLiteral("TEAM123456"));
        EXPECT_EQ(settings.value(QStringLiteral("PROVISIONING_PROFILE_SPECIFIER")).toString(), QStringLiteral("Puzzle AdHoc"));
    }
}

// The running flag lives in the process: while one export is inside run(), a second one fails at
// once and touches nothing.
TEST_F(ExecutorRun, SecondExportWhileOneRunsFailsAndTouchesNothing)
{
    // "inside" tells the test that the first run reached its reveal call; "release" lets that run
    // go on.
    std::binary_semaphore inside(0), release(0);
    // The reveal callback blocks at the end of the first run, holding it inside run() until the
    // test releases it.
    IPAExportExecutor first(config({TestProfile::adHoc().signing(ExportMethod::adHoc)}), logger,
                            [&](const QString&, bool) {
                                inside.release();
                                release.acquire();
                            });
    std::exception_ptr firstError;
    // The first export runs on its own thread, so the test thread can try a second one meanwhile.
    QThread* thread = QThread::create([&] {
        try {
            first.run();
        } catch (...) {
            firstError = std::current_exception();
        }
    });
    thread->start();
    // The run logs through the interface thread, so it is kept turning while we wait.
    ASSERT_TRUE(spinUntil([&] { return inside.try_acquire(); }, 120000));
    // The flag is visible from another thread while the first run is blocked.
    EXPECT_TRUE(IPAExportExecutor::isExportRunning());

    Logger otherLog;
    IPAExportConfig other = config({TestProfile::adHoc().signing(ExportMethod::adHoc)});
    // A separate output folder, so any file the second export wrote would show up under Other.
    other.outputDir = work.file(QStringLiteral("Other/IPAOutput"));
    try {
        // No reveal callback is given; the call is expected to throw before logging or writing
        // anything.
        IPAExportExecutor(other, otherLog).run();
        ADD_FAILURE() << "a second export ran";
    } catch (const IPAExportExecutorError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("已有 IPA 导出任务正在执行"));
    }
    otherLog.sync();
    // The refused run logged nothing and created no folder.
    EXPECT_EQ(otherLog.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(work.file(QStringLiteral("Other"))));

    // Lets the first run finish its reveal step.
    release.release();
    ASSERT_TRUE(spinUntil([&] { return thread->isFinished(); }, 60000));
    // Deleted only after it has finished.
    delete thread;
    // The first export succeeded although a second one was refused meanwhile.
    EXPECT_FALSE(firstError);
    EXPECT_FALSE(IPAExportExecutor::isExportRunning());
}

// Odd names go through every argument list and file name intact.
class OddNames : public ExecutorRun {
protected:
    void SetUp() override
    {
        // Apostrophe, double quotes and non-Latin letters in the project and scheme name.
        project.name = QStringLiteral("My Game's \"Best\" 游戏");
        // A colon, quotes, a slash and a non-Latin letter in the display name, which the IPA name
        // is built from.
        project.displayName = QStringLiteral("My Game: \"Pro\" / 版");
        // Base SetUp runs after the names are set, because it writes the project with them.
        ExecutorRun::SetUp();
    }
};

TEST_F(OddNames, ReachXcodebuildAndTheFileNamesIntact)
{
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QString()) << lines().join('\n').toStdString();
    const QList<QJsonObject> calls = XcodeStandins::calls(callLog());
    ASSERT_FALSE(calls.isEmpty());
    // calls[1] is clean, since calls[0] is -version; its arguments 3 and 5 are the project path
    // and the scheme.
    const QJsonArray args = calls[1].value(QStringLiteral("args")).toArray();
    EXPECT_EQ(args.at(3).toString(), root + QStringLiteral("/My Game's \"Best\" 游戏.xcodeproj"));
    EXPECT_EQ(args.at(5).toString(), project.name);
    ASSERT_EQ(generated.size(), 1);
    // Colon, quote and slash each become '_', and so does each single space. "Game: \"" gives
    // three underscores, and "\" / " gives four.
    EXPECT_EQ(QFileInfo(generated.first()).fileName(), QStringLiteral("My_Game___Pro____版_1.0_7_ad-hoc_2603140905.ipa"));
}

// A chatty build: 100,000 lines of warnings and bytes that are not UTF-8 pass through the filter
// without stalling, and only what matters reaches the log.
TEST_F(ExecutorRun, HugeAndBrokenOutputIsFilteredQuickly)
{
    // 100,000 lines of warnings from the archive call.
    ScopedEnv noise("CORVANE_FAKE_XCODEBUILD_NOISE", QByteArray("100000"));
    // Bytes that are not UTF-8 in the output.
    ScopedEnv binary("CORVANE_FAKE_XCODEBUILD_BINARY", QByteArray("1"));
    IPAExportExecutor executor(config({TestProfile::adHoc().signing(ExportMethod::adHoc)}), logger);
    QElapsedTimer timer;
    timer.start();
    const QString xcodeproj = root + QStringLiteral("/PuzzleGame.xcodeproj");
    // runXcodebuild is called directly with a stage name and the archive arguments, without the
    // rest of run().
    executor.runXcodebuild(QStringLiteral("ARCHIVE"),
                           {QStringLiteral("archive"), QStringLiteral("-project"), xcodeproj, QStringLiteral("-scheme"),
                            QStringLiteral("PuzzleGame"), QStringLiteral("-archivePath"), work.file(QStringLiteral("a.xcarchive")),
                            QStringLiteral("-destination"), QStringLiteral("generic/platform=iOS"), QStringLiteral("CODE_SIGN_STYLE=Manual"),
                            QStringLiteral("DEVELOPMENT_TEAM=TEAM123456"), QStringLiteral("CODE_SIGN_IDENTITY=Apple Distribution")});
    logger.sync();
    // The whole call, filtering included, must finish within 60 seconds.
    EXPECT_LT(timer.elapsed(), 60000);
    // Fewer than ten entries in all. Below, mid(1) skips the first INFO ARCHIVE line, so the
    // success banner is the only other info line left.
    EXPECT_LT(logger.count(), 10) << lines().join('\n').toStdString();
    // Under -quiet xcodebuild prints warnings, errors and the result: of those only the result stays.
    EXPECT_EQ(lines().filter(QStringLiteral("INFO ARCHIVE ")).mid(1), QStringList{QStringLiteral("INFO ARCHIVE ** ARCHIVE SUCCEEDED **")})
        << lines().join('\n').toStdString();
    // The line that is not UTF-8 is left out; nothing garbled is shown.
    for (const QString& line : lines())
        EXPECT_FALSE(line.contains(QChar::ReplacementCharacter)) << line.toStdString();
}

TEST_F(ExecutorRun, LineSplitAcrossReadsStaysOneLine)
{
    // xcodebuild writes one line across two reads.
    ScopedEnv split("CORVANE_FAKE_XCODEBUILD_SPLIT", QByteArray("1"));
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QString());
    // The profile error arrives as one ERROR line, so partial reads are joined up to a line feed
    // before they are filtered.
    EXPECT_EQ(lines().filter(QStringLiteral("ARCHIVE")).filter(QStringLiteral("Puzzle AdHoc")),
              QStringList({"ERROR ARCHIVE error: Provisioning profile \"Puzzle AdHoc\" doesn't include signing certificate "
                           "\"Apple Distribution: Test Studio\"."}));
}

} // namespace
