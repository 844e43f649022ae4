// The shell's rules without widgets: page selection and its lock, the start-up dependency check,
// texts of the header and the version label, the quit guard and the usage guide's texts.
#include "app/shell/ContentViewModel.h"
#include "app/shell/GuideTexts.h"
#include "app/shell/QuitGuard.h"
#include "app_support.h"
#include "core/ExecutionState.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>

using namespace corvane;
using namespace corvane::test;

namespace {

// Every test leaves the shared flag lowered, whatever happened.
struct RunningFlag {
    explicit RunningFlag(bool running) { ExecutionState::shared().setRunning(running); }
    ~RunningFlag() { ExecutionState::shared().setRunning(false); }
};

struct ModelFixture {
    RecordingAnalytics analytics;
    int beeps = 0;
    ContentViewModel model{ExecutionState::shared(), analytics, [this] { ++beeps; },
                           [] { return MissingDependency::none; }};
};

} // namespace

TEST(ContentViewModel, SelectingPagesSendsOneVisitPerChangeAndNoneForTheSamePage)
{
    ModelFixture f;
    EXPECT_EQ(f.model.mode(), ToolMode::sdkUpdate);
    QList<ToolMode> changes;
    QObject::connect(&f.model, &ContentViewModel::modeChanged, [&](ToolMode m) { changes.append(m); });

    EXPECT_TRUE(f.model.selectMode(ToolMode::ipaExport));
    EXPECT_TRUE(f.model.selectMode(ToolMode::ipaExport));  // re-selecting
    EXPECT_TRUE(f.model.selectMode(ToolMode::androidExport));
    EXPECT_TRUE(f.model.selectMode(ToolMode::sdkUpdate));

    EXPECT_EQ(f.model.mode(), ToolMode::sdkUpdate);
    EXPECT_EQ(changes, (QList<ToolMode>{ToolMode::ipaExport, ToolMode::androidExport, ToolMode::sdkUpdate}));
    EXPECT_EQ(f.analytics.pageOpens(), (QStringList{"IPA导出", "APK/AAB导出", "SDK模板工程更新"}));
    EXPECT_EQ(f.beeps, 0);
}

TEST(ContentViewModel, LockRefusesPageSwitchWithABeepAndLiftsWithTheFlag)
{
    ModelFixture f;
    f.model.selectMode(ToolMode::adConfigUpdate);
    f.analytics.events.clear();
    std::optional<RunningFlag> running(true);

    EXPECT_TRUE(f.model.isLocked());
    EXPECT_FALSE(f.model.selectMode(ToolMode::cocosEncryption));
    EXPECT_FALSE(f.model.selectMode(ToolMode::sdkUpdate));
    EXPECT_EQ(f.model.mode(), ToolMode::adConfigUpdate);
    EXPECT_EQ(f.beeps, 2);
    EXPECT_TRUE(f.analytics.events.isEmpty());
    EXPECT_EQ(f.model.statusText(), QStringLiteral("⏳ 任务执行中，模块切换已锁定"));
    for (ToolMode mode : allToolModes())
        EXPECT_DOUBLE_EQ(f.model.entryOpacity(mode), mode == ToolMode::adConfigUpdate ? 1.0 : 0.6) << toolModeTitle(mode).toStdString();

    running.reset();  // the job ended, even after failing at once
    EXPECT_FALSE(f.model.isLocked());
    EXPECT_EQ(f.model.statusText(), QStringLiteral("🟢 当前无任务在执行"));
    for (ToolMode mode : allToolModes())
        EXPECT_DOUBLE_EQ(f.model.entryOpacity(mode), 1.0);
    EXPECT_TRUE(f.model.selectMode(ToolMode::cocosEncryption));
    EXPECT_EQ(f.model.mode(), ToolMode::cocosEncryption);
    EXPECT_EQ(f.beeps, 2);
}

TEST(ContentViewModel, LockChangesAreAnnounced)
{
    ModelFixture f;
    QList<bool> seen;
    QObject::connect(&f.model, &ContentViewModel::lockChanged, [&](bool locked) { seen.append(locked); });
    {
        RunningFlag running(true);
    }
    EXPECT_EQ(seen, (QList<bool>{true, false}));
}

TEST(ContentViewModel, FirstShowReportsTheCurrentPageOnceAndChecksTheGemInTheBackground)
{
    RecordingAnalytics analytics;
    std::atomic<bool> checkedOnInterfaceThread{false};
    std::atomic<int> checks{0};
    ContentViewModel model(ExecutionState::shared(), analytics, [] {}, [&] {
        checkedOnInterfaceThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++checks;
        return MissingDependency::xcodeprojGem;
    });
    model.windowShown();
    model.windowShown();
    EXPECT_EQ(analytics.pageOpens(), QStringList{"SDK模板工程更新"});
    ASSERT_TRUE(spinUntil([&] { return model.missingGemAlert().has_value(); }));
    EXPECT_EQ(checks.load(), 1);
    EXPECT_FALSE(checkedOnInterfaceThread.load());
    EXPECT_EQ(*model.missingGemAlert(),
              QStringLiteral("需要依赖「xcodeproj」，当前未安装。\n请在终端执行以下命令安装：\n\nsudo gem install xcodeproj"));
    EXPECT_TRUE(model.missingGemAlert()->endsWith(QStringLiteral("sudo gem install xcodeproj")));

    model.dismissMissingGemAlert();
    EXPECT_FALSE(model.missingGemAlert().has_value());
}

TEST(ContentViewModel, InstalledGemOrAFailingCheckShowsNoAlert)
{
    const ContentViewModel::GemCheck checks[] = {
        [] { return MissingDependency::none; },
        []() -> MissingDependency { throw std::runtime_error("ruby could not start"); },
    };
    for (const auto& check : checks) {
        RecordingAnalytics analytics;
        ContentViewModel model(ExecutionState::shared(), analytics, [] {}, check);
        model.windowShown();
        ASSERT_TRUE(spinUntil([&] { return !model.dependencyCheckRunning(); }));
        EXPECT_FALSE(model.missingGemAlert().has_value());
    }
}

// The warning says what is missing: Ruby itself, the gem (only when CORVANE_XCODEPROJ asks for
// it), or our own layer.
TEST(ContentViewModel, TheAlertNamesWhatIsMissing)
{
    struct Case {
        MissingDependency missing;
        QString starts;
        QString contains;
    };
    const Case cases[] = {
        {MissingDependency::ruby, QStringLiteral("需要依赖「Ruby」（2.6 或更高版本），当前未找到。\n请在终端执行以下命令安装："),
         QStringLiteral("install ruby")},
        {MissingDependency::xcodeprojGem, QStringLiteral("需要依赖「xcodeproj」，当前未安装。"),
         QStringLiteral("sudo gem install xcodeproj")},
        {MissingDependency::rubyLayer, QStringLiteral("Corvane 自带的 Xcode 工程组件无法加载："), Settings::current().rubyLibDir()},
    };
    for (const Case& c : cases) {
        RecordingAnalytics analytics;
        ContentViewModel model(ExecutionState::shared(), analytics, [] {}, [&] { return c.missing; });
        model.windowShown();
        ASSERT_TRUE(spinUntil([&] { return model.missingGemAlert().has_value(); })) << c.starts.toStdString();
        EXPECT_TRUE(model.missingGemAlert()->startsWith(c.starts)) << model.missingGemAlert()->toStdString();
        EXPECT_TRUE(model.missingGemAlert()->contains(c.contains)) << model.missingGemAlert()->toStdString();
    }
}

TEST(ContentViewModel, VersionLabelReplacesMissingPartsWithAnEnDash)
{
    struct Case {
        QString shortVersion, build, expected;
    } cases[] = {
        {"1.4.0", "27", "v1.4.0 (27)"},
        {"", "27", "v– (27)"},
        {"1.4.0", "", "v1.4.0 (–)"},
        {"", "", "v– (–)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContentViewModel::versionLabel(c.shortVersion, c.build), c.expected) << c.expected.toStdString();
}

TEST(ContentViewModel, GuideFlagFollowsOpenAndClose)
{
    ModelFixture f;
    QList<bool> seen;
    QObject::connect(&f.model, &ContentViewModel::showOverallGuideChanged, [&](bool show) { seen.append(show); });
    f.model.setShowOverallGuide(true);
    f.model.setShowOverallGuide(true);
    f.model.setShowOverallGuide(false);
    EXPECT_EQ(seen, (QList<bool>{true, false}));
}

TEST(QuitGuard, QuitsAtOnceWithoutAJobAndAsksDuringOne)
{
    ScriptedPrompt never(0);
    EXPECT_TRUE(QuitGuard::mayQuit(ExecutionState::shared(), never));
    EXPECT_TRUE(never.asked.isEmpty());

    RunningFlag running(true);
    struct Case {
        int answer;
        bool quits;
    } cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        ScriptedPrompt prompt(c.answer);
        EXPECT_EQ(QuitGuard::mayQuit(ExecutionState::shared(), prompt), c.quits);
        ASSERT_EQ(prompt.asked.size(), 1);
        EXPECT_EQ(prompt.asked[0].title, QStringLiteral("有任务正在执行"));
        EXPECT_EQ(prompt.asked[0].text,
                  QStringLiteral("当前有任务正在运行中，强制退出可能导致文件损坏或工程状态异常。\n\n确定要退出吗？"));
        EXPECT_EQ(prompt.asked[0].buttons, (QStringList{"继续等待", "强制退出"}));
    }
}

TEST(ToolMode, PagesInOrderWithTitlesSymbolsAndAnalyticsNames)
{
    struct Row {
        ToolMode mode;
        QString title, symbol, pageName;
    } rows[] = {
        {ToolMode::sdkUpdate, "SDK 模板工程更新", "shippingbox", "SDK模板工程更新"},
        {ToolMode::adConfigUpdate, "广告配置更新", "megaphone", "广告配置更新"},
        {ToolMode::cocosEncryption, "Cocos 解密", "lock.shield", "Cocos解密"},
        {ToolMode::ipaExport, "IPA 导出", "archivebox.fill", "IPA导出"},
        {ToolMode::androidExport, "APK / AAB 导出", "hammer.fill", "APK/AAB导出"},
    };
    ASSERT_EQ(allToolModes().size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(allToolModes()[i], rows[i].mode);
        EXPECT_EQ(toolModeTitle(rows[i].mode), rows[i].title);
        EXPECT_EQ(toolModeSymbol(rows[i].mode), rows[i].symbol);
        EXPECT_EQ(toolModePageName(rows[i].mode), rows[i].pageName);
    }
}

TEST(GuideTexts, SdkUpdateTextIsKeptExactly)
{
    const QString expected = QStringLiteral(
        "【功能说明】\n"
        "自动将最新的 SDK 模板工程同步到本地工程，包括文件替换和 Xcode 工程引用更新。\n"
        "\n"
        "【使用步骤】\n"
        "1. 点击「选择工程目录」，选中 iOS / Android 模板工程的根目录\n"
        "2. 等待工程结构检测通过（会显示检测结果）\n"
        "3. 点击「开始执行」，工具会自动：\n"
        "   • 下载最新模板\n"
        "   • 同步文件到工程目录\n"
        "   • 更新 Xcode 工程引用（iOS）\n"
        "4. 执行完成后，请在 Xcode 中验证工程能否正常编译\n"
        "\n"
        "【注意事项】\n"
        "• 执行前会在工程同级目录下做一次完整工程备份（方便回退）\n"
        "• 如果提示「已经是最新版本」，说明无需更新");
    EXPECT_EQ(guideText(ToolMode::sdkUpdate), expected);
}

TEST(GuideTexts, EveryPageKeepsItsShapeBulletsAndFullWidthPunctuation)
{
    struct Case {
        ToolMode mode;
        int lines;
        int indentedBullets;  // lines that start with three spaces and "• "
        QStringList mustContainLines;
    } cases[] = {
        {ToolMode::sdkUpdate, 15, 3, {"• 如果提示「已经是最新版本」，说明无需更新"}},
        {ToolMode::adConfigUpdate, 15, 4,
         {"下载最新广告配置文件，自动同步到工程中，并更新 Xcode 资源引用。", "   • 同步 Xcode 资源引用（iOS）",
          "• 支持 iOS 和 Android 工程，工具会自动识别"}},
        {ToolMode::cocosEncryption, 15, 3,
         {"将 Cocos 加密资源导入到 iOS 工程中，包括配置 game_resources、注入解密源码和接入解密库。",
          "   • Step 1：配置 game_resources 蓝色文件夹", "• 2.x 和 3.x 不同引擎版本将自动识别处理，无须关注"}},
        {ToolMode::ipaExport, 21, 0,
         {"2. 等待自动下载和校验签名材料，查看校验结果及描述文件到期时间；失败后可在弹框中选择重试或手动选择证书",
          "• 如果修改【版本号】、【构建号】和 【App 名称】，需要和对接同学确认具体内容",
          "• 默认隐藏「更多」和自动签名材料目录；失败弹框中选择「手动选择证书」后，才显示「更多」供后续更换证书",
          "• 导出 AppStore 版本的 IPA 会自动导出符号表"}},
        {ToolMode::androidExport, 15, 0,
         {"1. 点击「选择工程目录」，选中 Android 工程根目录（包含 gradlew 的目录）",
          "• 导出文件命名格式：AppName_版本号_构建号_类型_时间戳"}},
    };
    for (const Case& c : cases) {
        const QString text = guideText(c.mode);
        const QStringList lines = text.split(QLatin1Char('\n'));
        SCOPED_TRACE(toolModeTitle(c.mode).toStdString());
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.first(), QStringLiteral("【功能说明】"));
        EXPECT_EQ(lines.at(2), QString());
        EXPECT_TRUE(lines.contains(QStringLiteral("【使用步骤】")));
        EXPECT_TRUE(lines.contains(QStringLiteral("【注意事项】")));
        EXPECT_EQ(lines.count(QString()), 2);
        EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
        int indented = 0;
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("   • ")))
                ++indented;
            EXPECT_FALSE(line.startsWith(QStringLiteral("    "))) << line.toStdString();
            EXPECT_FALSE(line.contains(QLatin1Char('\t')));
        }
        EXPECT_EQ(indented, c.indentedBullets);
        for (const QString& line : c.mustContainLines)
            EXPECT_TRUE(lines.contains(line)) << line.toStdString();
    }
}
