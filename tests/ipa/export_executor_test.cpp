#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"
#include "ipa/IPAExportExecutor.h"
#include "export_support.h"
#include "project/XcodeProjectParser.h"
#include "support/ScopedSettings.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <atomic>
#include <semaphore>

using namespace corvane;
using namespace corvane::test;

namespace {

QString describe(const std::exception_ptr& error) { return error ? describeException(error) : QString(); }

// ---- pure rules ------------------------------------------------------------------------------

TEST(ExportRules, ArchiveSignsWithTheAdHocEntryEvenWhenAppStoreIsListedFirst)
{
    SigningConfig store{QStringLiteral("STORE00001"), QStringLiteral("com.a.b"), QStringLiteral("U1"), QStringLiteral("S"),
                        ExportMethod::appStore, QStringLiteral("Apple Development")};
    SigningConfig adhoc{QStringLiteral("ADHOC00001"), QStringLiteral("com.a.b"), QStringLiteral("U2"), QStringLiteral("A"),
                        ExportMethod::adHoc, QStringLiteral("Apple Distribution")};
    EXPECT_EQ(IPAExportExecutor::archiveSigning({store, adhoc}), adhoc);
    EXPECT_EQ(IPAExportExecutor::archiveSigning({store}), store);

    try {
        IPAExportExecutor::archiveSigning({});
        FAIL() << "an empty list has no archive signing";
    } catch (const IPAExportExecutorError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("未找到可用于 Archive 的签名配置"));
    }
}

TEST(ExportRules, ExportOptionsAreExact)
{
    const SigningConfig signing{QStringLiteral("TEAM123456"), QStringLiteral("com.example.a&b"), QStringLiteral("6C1D3F5A-0000"),
                                QStringLiteral("Puzzle <Store>"), ExportMethod::appStore, QStringLiteral("Apple Distribution")};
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
    adhoc.exportMethod = ExportMethod::adHoc;
    EXPECT_TRUE(IPAExportExecutor::exportOptionsPlist(adhoc).contains("<string>ad-hoc</string>"));
}

TEST(ExportRules, IpaBaseNames)
{
    const QDateTime when(QDate(2026, 3, 14), QTime(9, 5, 41));
    EXPECT_EQ(IPAExportExecutor::outputBaseName(QStringLiteral("My Game: Pro"), QStringLiteral("Bundle"), QStringLiteral("1.2"),
                                                QStringLiteral("7"), ExportMethod::adHoc, when),
              QStringLiteral("My_Game__Pro_1.2_7_ad-hoc_2603140905"));
    // Without a display name the bundle name counts; without both the app is "App".
    EXPECT_EQ(IPAExportExecutor::outputBaseName(std::nullopt, QStringLiteral("Puzzle"), std::nullopt, std::nullopt,
                                                ExportMethod::appStore, when),
              QStringLiteral("Puzzle_0.0_0_app-store-connect_2603140905"));
    EXPECT_EQ(IPAExportExecutor::outputBaseName(std::nullopt, std::nullopt, QStringLiteral("2.0"), QStringLiteral("12"),
                                                ExportMethod::adHoc, when),
              QStringLiteral("App_2.0_12_ad-hoc_2603140905"));
    EXPECT_EQ(IPAExportExecutor::cleanFileName(QStringLiteral("a/b:c\\d?e%f*g|h\"i<j>k")), QStringLiteral("a_b_c_d_e_f_g_h_i_j_k"));
    EXPECT_EQ(IPAExportExecutor::cleanFileName(QStringLiteral("消消乐 \t  大 作战\n")), QStringLiteral("消消乐_大_作战_"));
}

// ---- line filter -----------------------------------------------------------------------------

struct FilterCase {
    const char* name;
    const char* line;
    std::optional<LogLevel> level;
};

// The case's name, so that test listings stay stable.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class LineFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LineFilter, KeepsDiagnosticsAndDropsNoise)
{
    EXPECT_EQ(IPAExportExecutor::classifyLine(QString::fromUtf8(GetParam().line)), GetParam().level);
}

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
    const auto kept = IPAExportExecutor::filterChunk(QStringLiteral("  ** EXPORT SUCCEEDED **  \n\nld: warning: x\nerror: boom\r\n"));
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].first, QStringLiteral("  ** EXPORT SUCCEEDED **  "));
    EXPECT_EQ(kept[0].second, LogLevel::info);
    EXPECT_EQ(kept[1].first, QStringLiteral("error: boom\r"));
    EXPECT_EQ(kept[1].second, LogLevel::error);
}

// ---- build environment -----------------------------------------------------------------------

TEST(ExportEnvironment, PathGetsTheMissingToolFoldersInFront)
{
    EXPECT_EQ(IPAExportExecutor::buildPath(QStringLiteral("/usr/bin:/opt/tools")),
              QStringLiteral("/bin:/usr/sbin:/sbin:/Applications/Xcode.app/Contents/Developer/usr/bin:/usr/bin:/opt/tools"));
    EXPECT_EQ(IPAExportExecutor::buildPath(QString()),
              QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin:/Applications/Xcode.app/Contents/Developer/usr/bin"));
    EXPECT_EQ(IPAExportExecutor::buildPath(QStringLiteral("::/sbin:/bin::")),
              QStringLiteral("/usr/bin:/usr/sbin:/Applications/Xcode.app/Contents/Developer/usr/bin:/sbin:/bin"));
}

TEST(ExportEnvironment, DeveloperDirAndTemporaryFolder)
{
    int asked = 0;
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
    base.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    base.insert(QStringLiteral("KEEP"), QStringLiteral("me"));

    // Nothing set: xcode-select's answer, trimmed; TMPDIR from the system.
    QProcessEnvironment env = IPAExportExecutor::buildEnvironment(base, select(QStringLiteral("  /X/Developer\n")), QStringLiteral("/tmp/sys"));
    EXPECT_EQ(env.value(QStringLiteral("DEVELOPER_DIR")), QStringLiteral("/X/Developer"));
    EXPECT_EQ(env.value(QStringLiteral("TMPDIR")), QStringLiteral("/tmp/sys"));
    EXPECT_EQ(env.value(QStringLiteral("LANG")), QStringLiteral("en_US.UTF-8"));
    EXPECT_EQ(env.value(QStringLiteral("LC_ALL")), QStringLiteral("en_US.UTF-8"));
    EXPECT_EQ(env.value(QStringLiteral("NSUnbufferedIO")), QStringLiteral("YES"));
    EXPECT_EQ(env.value(QStringLiteral("KEEP")), QStringLiteral("me"));
    EXPECT_EQ(asked, 1);

    // A set DEVELOPER_DIR and TMPDIR are kept; xcode-select is not asked.
    base.insert(QStringLiteral("DEVELOPER_DIR"), QStringLiteral("/Chosen"));
    base.insert(QStringLiteral("TMPDIR"), QStringLiteral("/mine"));
    env = IPAExportExecutor::buildEnvironment(base, select(QStringLiteral("/X")), QStringLiteral("/tmp/sys"));
    EXPECT_EQ(env.value(QStringLiteral("DEVELOPER_DIR")), QStringLiteral("/Chosen"));
    EXPECT_EQ(env.value(QStringLiteral("TMPDIR")), QStringLiteral("/mine"));
    EXPECT_EQ(asked, 1);

    // Empty values count as unset; a failing xcode-select falls back to Xcode's folder only when
    // it exists (never on this machine), else DEVELOPER_DIR stays unset.
    ASSERT_FALSE(QFileInfo(QString::fromLatin1(IPAExportExecutor::kDefaultDeveloperDir)).exists());
    base.insert(QStringLiteral("DEVELOPER_DIR"), QString());
    base.insert(QStringLiteral("TMPDIR"), QString());
    env = IPAExportExecutor::buildEnvironment(base, select(QString()), QStringLiteral("/tmp/sys"));
    EXPECT_FALSE(env.contains(QStringLiteral("DEVELOPER_DIR")));
    EXPECT_EQ(env.value(QStringLiteral("TMPDIR")), QStringLiteral("/tmp/sys"));
    env = IPAExportExecutor::buildEnvironment(base, select(QStringLiteral(" \n")), QStringLiteral("/tmp/sys"));
    EXPECT_FALSE(env.contains(QStringLiteral("DEVELOPER_DIR")));
}

// ---- whole runs with the xcodebuild stand-in --------------------------------------------------

class ExecutorRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::make_unique<ScopedEnv>("HOME", work.path().toUtf8());
        standins = std::make_unique<XcodeStandins>(callLog());
        root = project.write(work.file(QStringLiteral("Projects/") + project.name));
        installProfile(work.path(), TestProfile::adHoc());
        installProfile(work.path(), TestProfile::appStore());
    }

    QString callLog() const { return work.file(QStringLiteral("xcodebuild-calls.jsonl")); }
    QString outputDir() const { return work.file(QStringLiteral("Projects/IPAOutput")); }

    IPAExportConfig config(const QList<SigningConfig>& signings) const
    {
        return IPAExportConfig{XcodeProjectParser::locateProject(root, project.name), AppBuildInfo{}, signings, outputDir()};
    }

    // Runs an export; returns the error it threw (null on success).
    std::exception_ptr run(const QList<SigningConfig>& signings)
    {
        IPAExportExecutor executor(config(signings), logger, [this](const QString& path, bool isFile) {
            revealed.append({path, isFile});
        });
        executor.setClock([] { return QDateTime(QDate(2026, 3, 14), QTime(9, 5)); });
        std::exception_ptr error;
        try {
            executor.run();
        } catch (...) {
            error = std::current_exception();
        }
        logger.sync();
        generated = executor.generatedIPAs();
        return error;
    }

    // "LEVEL STAGE message" of the entries written under a stage.
    QStringList lines() const
    {
        QStringList list;
        for (const LogEntry& entry : logger.logs())
            if (entry.level != LogLevel::null)
                list.append(logLevelText(entry.level) + QLatin1Char(' ') + entry.stage + QLatin1Char(' ') + entry.message);
        return list;
    }
    QStringList outputEntries() const
    {
        return QDir(outputDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    TempDir work;
    TestProject project;
    QString root;
    Logger logger;
    QList<QPair<QString, bool>> revealed;
    QStringList generated;
    std::unique_ptr<ScopedEnv> home;
    std::unique_ptr<XcodeStandins> standins;
};

TEST_F(ExecutorRun, AppStoreFirstArchivesWithAdHocAndExportsInListOrder)
{
    TestProfile adhoc = TestProfile::adHoc();
    TestProfile store = TestProfile::appStore();
    SigningConfig storeSigning = store.signing(ExportMethod::appStore);
    storeSigning.codeSignIdentity = QStringLiteral("Apple Development");   // never used for the archive
    ASSERT_EQ(describe(run({storeSigning, adhoc.signing(ExportMethod::adHoc)})), QString());

    const QList<QJsonObject> calls = XcodeStandins::calls(callLog());
    ASSERT_EQ(calls.size(), 4);
    auto args = [&](int i) {
        QStringList list;
        for (const QJsonValue& value : calls[i].value(QStringLiteral("args")).toArray())
            list << value.toString();
        return list;
    };
    const QString xcodeproj = root + QStringLiteral("/PuzzleGame.xcodeproj");
    const QString derived = outputDir() + QStringLiteral("/.CorvaneBuild/DerivedData");
    const QString archive = outputDir() + QStringLiteral("/build.xcarchive");
    EXPECT_EQ(args(0), QStringList({"-quiet", "clean", "-project", xcodeproj, "-scheme", "PuzzleGame", "-destination",
                                    "generic/platform=iOS", "-derivedDataPath", derived}));
    EXPECT_EQ(args(1), QStringList({"-quiet", "archive", "-project", xcodeproj, "-scheme", "PuzzleGame", "-archivePath", archive,
                                    "-destination", "generic/platform=iOS", "-derivedDataPath", derived, "CODE_SIGN_STYLE=Manual",
                                    "DEVELOPMENT_TEAM=TEAM123456", "CODE_SIGN_IDENTITY=Apple Distribution"}));
    EXPECT_EQ(args(2), QStringList({"-quiet", "-exportArchive", "-archivePath", archive, "-exportPath",
                                    outputDir() + "/export_app-store-connect", "-exportOptionsPlist",
                                    outputDir() + "/exportOptions_app-store-connect.plist"}));
    EXPECT_EQ(args(3).at(5), outputDir() + QStringLiteral("/export_ad-hoc"));
    // Every call ran in the project's folder with the build environment.
    for (const QJsonObject& call : calls) {
        EXPECT_EQ(call.value(QStringLiteral("cwd")).toString(), root);
        EXPECT_EQ(call.value(QStringLiteral("DEVELOPER_DIR")).toString(), QStringLiteral("/opt/Xcode-16.2.app/Contents/Developer"));
        EXPECT_EQ(call.value(QStringLiteral("LC_ALL")).toString(), QStringLiteral("en_US.UTF-8"));
        EXPECT_EQ(call.value(QStringLiteral("NSUnbufferedIO")).toString(), QStringLiteral("YES"));
    }

    // The IPAs are named after the app and kept in list order; only the App Store one has symbols.
    const QString stem = QStringLiteral("消消乐_1.0_7_");
    ASSERT_EQ(generated, QStringList({outputDir() + "/" + stem + "app-store-connect_2603140905.ipa",
                                      outputDir() + "/" + stem + "ad-hoc_2603140905.ipa"}));
    EXPECT_EQ(outputEntries(),
              QStringList({"exportOptions_ad-hoc.plist", "exportOptions_app-store-connect.plist", "export_ad-hoc",
                           "export_app-store-connect", stem + "ad-hoc_2603140905.ipa",
                           stem + "app-store-connect_2603140905.dSYM.zip", stem + "app-store-connect_2603140905.ipa"}));
    EXPECT_EQ(zipEntries(generated[1]).filter(QStringLiteral("Info.plist")), QStringList({"Payload/PuzzleGame.app/Info.plist"}));
    EXPECT_TRUE(zipEntries(outputDir() + "/" + stem + "app-store-connect_2603140905.dSYM.zip")
                    .contains(QStringLiteral("dSYMs/PuzzleGame.app.dSYM/Contents/Resources/DWARF/PuzzleGame")));
    EXPECT_FALSE(QFileInfo::exists(outputDir() + QStringLiteral("/export_ad-hoc/PuzzleGame.ipa")));

    // Two IPAs: the folder is opened.
    EXPECT_EQ(revealed, (QList<QPair<QString, bool>>{{outputDir(), false}}));

    const QStringList log = lines();
    EXPECT_TRUE(log.contains(QStringLiteral("INFO CLEAN 临时构建目录：") + outputDir() + QStringLiteral("/.CorvaneBuild")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO ARCHIVE xcodebuild 环境：DEVELOPER_DIR=/opt/Xcode-16.2.app/Contents/Developer")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO ARCHIVE ** ARCHIVE SUCCEEDED **")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO EXPORT 导出 APP-STORE-CONNECT")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO EXPORT 导出 AD-HOC")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO DSYM 📦 dSYM 已导出：") + stem + QStringLiteral("app-store-connect_2603140905.dSYM.zip")));
    EXPECT_TRUE(log.filter(QStringLiteral("warning:")).isEmpty()) << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("42 |")).isEmpty());
    EXPECT_TRUE(log.filter(QStringLiteral("^~~")).isEmpty());
    EXPECT_EQ(log.mid(log.size() - 4),
              QStringList({"INFO CLEANUP 🧹 已清理 xcarchive", "INFO CLEANUP 🧹 已清理 Corvane 临时构建目录",
                           "INFO DONE 📂 IPA 输出目录：" + outputDir(),
                           "INFO DONE 🎉🎉🎉 app-store-connect + ad-hoc 全部导出完成 🎉🎉🎉"}));
    EXPECT_FALSE(IPAExportExecutor::isExportRunning());
}

TEST_F(ExecutorRun, OneIpaIsRevealedAndTwoDsymBundlesMakeADsymsZip)
{
    ScopedEnv dsyms("CORVANE_FAKE_XCODEBUILD_DSYMS", QByteArray("2"));
    ASSERT_EQ(describe(run({TestProfile::appStore().signing(ExportMethod::appStore)})), QString());
    ASSERT_EQ(generated.size(), 1);
    EXPECT_EQ(revealed, (QList<QPair<QString, bool>>{{generated.first(), true}}));
    EXPECT_TRUE(outputEntries().contains(QStringLiteral("消消乐_1.0_7_app-store-connect_2603140905.dSYMs.zip")));
    // The archive was made with the only entry, an App Store one.
    EXPECT_TRUE(lines().contains(QStringLiteral("INFO DONE 🎉🎉🎉 app-store-connect 全部导出完成 🎉🎉🎉")));
}

TEST_F(ExecutorRun, AdHocOnlyMakesNoSymbolsAndRepeatedRunsReplaceTheIpa)
{
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QString());
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QString());
    EXPECT_EQ(outputEntries().filter(QStringLiteral(".ipa")), QStringList({"消消乐_1.0_7_ad-hoc_2603140905.ipa"}));
    EXPECT_TRUE(outputEntries().filter(QStringLiteral("dSYM")).isEmpty());
}

TEST_F(ExecutorRun, CleanFailureOnlyWarns)
{
    ScopedEnv fail("CORVANE_FAKE_XCODEBUILD_FAIL", QByteArray("clean"));
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QString());
    EXPECT_TRUE(lines().contains(QStringLiteral("WARN CLEAN Clean 失败，继续导出：xcodebuild 失败（exit 65）")));
    EXPECT_EQ(generated.size(), 1);
}

struct FailureCase {
    const char* name;
    const char* variable;
    const char* value;
    bool appStore;
    const char* message;
};

// The case's name, so that test listings stay stable.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ExecutorFailure : public ExecutorRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExecutorFailure, FailsWithItsMessageAndLeavesWhatWasWritten)
{
    ScopedEnv change(GetParam().variable, QByteArray(GetParam().value));
    const TestProfile profile = GetParam().appStore ? TestProfile::appStore() : TestProfile::adHoc();
    const std::exception_ptr error =
        run({profile.signing(GetParam().appStore ? ExportMethod::appStore : ExportMethod::adHoc)});
    EXPECT_EQ(describe(error), QString::fromUtf8(GetParam().message));
    EXPECT_TRUE(QFileInfo(outputDir() + QStringLiteral("/.CorvaneBuild")).isDir());
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_FALSE(IPAExportExecutor::isExportRunning());
}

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
    const QStringList errors = lines().filter(QStringLiteral("ERROR ARCHIVE "));
    // Standard output and standard error are read side by side, so their lines may interleave.
    ASSERT_EQ(errors.size(), 3) << lines().join('\n').toStdString();
    EXPECT_EQ(errors.filter(QStringLiteral("ERROR ARCHIVE error: No signing certificate \"iOS Distribution\" found")).size(), 1);
    EXPECT_EQ(errors.filter(QStringLiteral("requires a provisioning profile")).size(), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("ERROR ARCHIVE ** ARCHIVE FAILED **")));
    EXPECT_TRUE(QFileInfo(outputDir() + QStringLiteral("/.CorvaneBuild")).isDir());
}

TEST_F(ExecutorRun, WrongProfileIsRefusedByTheExport)
{
    SigningConfig signing = TestProfile::adHoc().signing(ExportMethod::adHoc);
    signing.bundleID = QStringLiteral("com.other.app");   // the archived app is com.example.puzzlegame
    EXPECT_EQ(describe(run({signing})), QStringLiteral("xcodebuild 失败（exit 70）"));
    EXPECT_FALSE(lines().filter(QStringLiteral("ERROR EXPORT error: exportArchive:")).isEmpty());
}

TEST_F(ExecutorRun, MissingSigningScriptIsReportedUnderRuby)
{
    TempDir emptyResources;
    ScopedSettings settings([&](Settings& s) { s.resourcesDir = emptyResources.path(); });
    EXPECT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QStringLiteral("缺少 Ruby 脚本：ipa_config_signing.rb"));
    EXPECT_TRUE(lines().contains(QStringLiteral("ERROR RUBY 缺少 Ruby 脚本：ipa_config_signing.rb")));
}

TEST_F(ExecutorRun, SigningScriptConfiguresTheProjectForManualSigning)
{
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QString());
    const XcodeProjectSnapshot snapshot = readXcodeProject(root + QStringLiteral("/PuzzleGame.xcodeproj"));
    const auto* target = snapshot.target(QStringLiteral("PuzzleGame"));
    ASSERT_NE(target, nullptr);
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
    std::binary_semaphore inside(0), release(0);
    IPAExportExecutor first(config({TestProfile::adHoc().signing(ExportMethod::adHoc)}), logger,
                            [&](const QString&, bool) {
                                inside.release();
                                release.acquire();
                            });
    std::exception_ptr firstError;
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
    EXPECT_TRUE(IPAExportExecutor::isExportRunning());

    Logger otherLog;
    IPAExportConfig other = config({TestProfile::adHoc().signing(ExportMethod::adHoc)});
    other.outputDir = work.file(QStringLiteral("Other/IPAOutput"));
    try {
        IPAExportExecutor(other, otherLog).run();
        ADD_FAILURE() << "a second export ran";
    } catch (const IPAExportExecutorError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("已有 IPA 导出任务正在执行"));
    }
    otherLog.sync();
    EXPECT_EQ(otherLog.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(work.file(QStringLiteral("Other"))));

    release.release();
    ASSERT_TRUE(spinUntil([&] { return thread->isFinished(); }, 60000));
    delete thread;
    EXPECT_FALSE(firstError);
    EXPECT_FALSE(IPAExportExecutor::isExportRunning());
}

// Odd names go through every argument list and file name intact.
class OddNames : public ExecutorRun {
protected:
    void SetUp() override
    {
        project.name = QStringLiteral("My Game's \"Best\" 游戏");
        project.displayName = QStringLiteral("My Game: \"Pro\" / 版");
        ExecutorRun::SetUp();
    }
};

TEST_F(OddNames, ReachXcodebuildAndTheFileNamesIntact)
{
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QString()) << lines().join('\n').toStdString();
    const QList<QJsonObject> calls = XcodeStandins::calls(callLog());
    ASSERT_FALSE(calls.isEmpty());
    const QJsonArray args = calls[1].value(QStringLiteral("args")).toArray();
    EXPECT_EQ(args.at(3).toString(), root + QStringLiteral("/My Game's \"Best\" 游戏.xcodeproj"));
    EXPECT_EQ(args.at(5).toString(), project.name);
    ASSERT_EQ(generated.size(), 1);
    EXPECT_EQ(QFileInfo(generated.first()).fileName(), QStringLiteral("My_Game___Pro____版_1.0_7_ad-hoc_2603140905.ipa"));
}

// A chatty build: 100,000 lines of warnings and bytes that are not UTF-8 pass through the filter
// without stalling, and only what matters reaches the log.
TEST_F(ExecutorRun, HugeAndBrokenOutputIsFilteredQuickly)
{
    ScopedEnv noise("CORVANE_FAKE_XCODEBUILD_NOISE", QByteArray("100000"));
    ScopedEnv binary("CORVANE_FAKE_XCODEBUILD_BINARY", QByteArray("1"));
    IPAExportExecutor executor(config({TestProfile::adHoc().signing(ExportMethod::adHoc)}), logger);
    QElapsedTimer timer;
    timer.start();
    const QString xcodeproj = root + QStringLiteral("/PuzzleGame.xcodeproj");
    executor.runXcodebuild(QStringLiteral("ARCHIVE"),
                           {QStringLiteral("archive"), QStringLiteral("-project"), xcodeproj, QStringLiteral("-scheme"),
                            QStringLiteral("PuzzleGame"), QStringLiteral("-archivePath"), work.file(QStringLiteral("a.xcarchive")),
                            QStringLiteral("-destination"), QStringLiteral("generic/platform=iOS"), QStringLiteral("CODE_SIGN_STYLE=Manual"),
                            QStringLiteral("DEVELOPMENT_TEAM=TEAM123456"), QStringLiteral("CODE_SIGN_IDENTITY=Apple Distribution")});
    logger.sync();
    EXPECT_LT(timer.elapsed(), 60000);
    EXPECT_LT(logger.count(), 10) << lines().join('\n').toStdString();
    EXPECT_TRUE(lines().contains(QStringLiteral("INFO ARCHIVE ** ARCHIVE SUCCEEDED **")));
    EXPECT_TRUE(lines().contains(QStringLiteral("INFO ARCHIVE Touching PuzzleGame.app (in target 'PuzzleGame' from project 'PuzzleGame')")));
    // The line that is not UTF-8 is left out; nothing garbled is shown.
    for (const QString& line : lines())
        EXPECT_FALSE(line.contains(QChar::ReplacementCharacter)) << line.toStdString();
}

TEST_F(ExecutorRun, LineSplitAcrossReadsStaysOneLine)
{
    ScopedEnv split("CORVANE_FAKE_XCODEBUILD_SPLIT", QByteArray("1"));
    ASSERT_EQ(describe(run({TestProfile::adHoc().signing(ExportMethod::adHoc)})), QString());
    EXPECT_EQ(lines().filter(QStringLiteral("Puzzle AdHoc")),
              QStringList({"ERROR ARCHIVE error: Provisioning profile \"Puzzle AdHoc\" doesn't include signing certificate "
                           "\"Apple Distribution: Test Studio\"."}));
}

} // namespace
