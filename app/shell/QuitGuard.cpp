#include "QuitGuard.h"

#include "core/ExecutionState.h"
#include "core/Prompt.h"

namespace corvane {

QString QuitGuard::title()
{
    return QStringLiteral("有任务正在执行");
}

QString QuitGuard::text()
{
    return QStringLiteral("当前有任务正在运行中，强制退出可能导致文件损坏或工程状态异常。\n\n确定要退出吗？");
}

QStringList QuitGuard::buttons()
{
    return {QStringLiteral("继续等待"), QStringLiteral("强制退出")};
}

bool QuitGuard::mayQuit(const ExecutionState& executionState, Prompt& prompt)
{
    if (!executionState.isRunning())
        return true;
    // Anything but the default answer (including a dismissed alert reported as another index)
    // counts as the decision to quit, as the alert offers only the two choices.
    return prompt.ask({title(), text(), buttons()}) != 0;
}

} // namespace corvane
