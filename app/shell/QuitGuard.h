#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

class ExecutionState;
class Prompt;

// Whether the application may quit now. With no job running it may at once; during a job the
// user is asked, and only "强制退出" lets it go (the job is left as it is).
class QuitGuard {
public:
    static bool mayQuit(const ExecutionState& executionState, Prompt& prompt);

    static QString title();
    static QString text();
    // In display order; the first ("继续等待") is the default and keeps the application.
    static QStringList buttons();
};

} // namespace corvane
