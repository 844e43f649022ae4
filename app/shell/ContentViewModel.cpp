#include "ContentViewModel.h"

#include "backend/Analytics.h"
#include "core/ExecutionState.h"
#include "core/Job.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"

namespace corvane {

namespace {
const QString kGem = QStringLiteral("xcodeproj");
}

ContentViewModel::ContentViewModel(ExecutionState& executionState, Analytics& analytics, std::function<void()> beep,
                                   GemCheck gemCheck, QObject* parent)
    : QObject(parent)
    , m_executionState(executionState)
    , m_analytics(analytics)
    , m_beep(std::move(beep))
    , m_gemCheck(gemCheck ? std::move(gemCheck) : GemCheck(&ScriptRunner::missingDependency))
{
    connect(&m_executionState, &ExecutionState::isRunningChanged, this, &ContentViewModel::lockChanged);
}

bool ContentViewModel::selectMode(ToolMode mode)
{
    if (m_executionState.isRunning()) {
        if (m_beep)
            m_beep();
        return mode == m_mode;
    }
    if (mode == m_mode)
        return true;
    m_mode = mode;
    Q_EMIT modeChanged(mode);
    m_analytics.trackPageOpen(toolModePageName(mode));
    return true;
}

void ContentViewModel::windowShown()
{
    if (m_shown)
        return;
    m_shown = true;
    m_checkRunning = true;
    // Starting Ruby takes a moment and must not hold up the window.
    auto missing = std::make_shared<MissingDependency>(MissingDependency::none);
    GemCheck check = m_gemCheck;
    runOnWorker(
        this, [check, missing] { *missing = check(); },
        [this, missing](std::exception_ptr error) {
            m_checkRunning = false;
            // A check that could not run at all says nothing about Ruby or the gem; stay quiet.
            if (error || *missing == MissingDependency::none)
                return;
            m_missingGemAlert = missingDependencyMessage(*missing);
            Q_EMIT missingGemAlertChanged();
        });
    m_analytics.trackPageOpen(toolModePageName(m_mode));
}

void ContentViewModel::dismissMissingGemAlert()
{
    if (!m_missingGemAlert)
        return;
    m_missingGemAlert.reset();
    Q_EMIT missingGemAlertChanged();
}

QString ContentViewModel::missingGemMessage(const QString& gem)
{
    return QStringLiteral("需要依赖「") + gem + QStringLiteral("」，当前未安装。\n请在终端执行以下命令安装：\n\nsudo gem install ") + gem;
}

QString ContentViewModel::missingDependencyMessage(MissingDependency missing)
{
    switch (missing) {
    case MissingDependency::none:
        return QString();
    case MissingDependency::ruby:
#ifdef Q_OS_MACOS
        return QStringLiteral("需要依赖「Ruby」（2.6 或更高版本），当前未找到。\n请在终端执行以下命令安装：\n\nbrew install ruby");
#else
        return QStringLiteral("需要依赖「Ruby」（2.6 或更高版本），当前未找到。\n请在终端执行以下命令安装：\n\nsudo apt install ruby");
#endif
    case MissingDependency::xcodeprojGem:
        return missingGemMessage(kGem);
    case MissingDependency::rubyLayer:
        return QStringLiteral("Corvane 自带的 Xcode 工程组件无法加载：") + Settings::current().rubyLibDir()
            + QStringLiteral("\n请重新安装 Corvane。");
    }
    return QString();
}

void ContentViewModel::setShowOverallGuide(bool show)
{
    if (m_showOverallGuide == show)
        return;
    m_showOverallGuide = show;
    Q_EMIT showOverallGuideChanged(show);
}

bool ContentViewModel::isLocked() const
{
    return m_executionState.isRunning();
}

QString ContentViewModel::lockedStatusText()
{
    return QStringLiteral("⏳ 任务执行中，模块切换已锁定");
}

QString ContentViewModel::idleStatusText()
{
    return QStringLiteral("🟢 当前无任务在执行");
}

QString ContentViewModel::statusText() const
{
    return isLocked() ? lockedStatusText() : idleStatusText();
}

double ContentViewModel::entryOpacity(ToolMode mode) const
{
    return isLocked() && mode != m_mode ? 0.6 : 1.0;
}

QString ContentViewModel::versionLabel(const QString& shortVersion, const QString& buildNumber)
{
    const QString dash = QStringLiteral("–");
    return QStringLiteral("v") + (shortVersion.isEmpty() ? dash : shortVersion) + QStringLiteral(" (")
        + (buildNumber.isEmpty() ? dash : buildNumber) + QStringLiteral(")");
}

} // namespace corvane
