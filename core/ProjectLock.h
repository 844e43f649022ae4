#pragma once

// Keeps two processes (two build-farm executors, or the window and corvane-cli) from running jobs
// on the same project at once. The lock is a file beside the project folder, so every process
// that names the project by any path finds it; a process that was killed leaves no lock that
// counts (the holder's process id is checked).
//
// Within one process the lock nests: corvane-cli takes it before it prepares a job (a keychain, a
// snapshot of the project) and the page job it then drives takes it again. The window never runs
// two jobs at once (the shared execution state), so nesting never lets two jobs of one process meet.

#include "core/Error.h"

#include <QString>
#include <memory>

class QLockFile;

namespace corvane {

// The project is in use by another process: domain "ProjectLock", code -1, the message names the
// running job.
class ProjectLockError : public DomainError {
public:
    explicit ProjectLockError(const QString& message) : DomainError(QStringLiteral("ProjectLock"), -1, message) {}
};

class ProjectLock {
public:
    // Takes the lock of `projectDir` for the job named `job` (as the user knows it, e.g.
    // "IPA 导出") at once, or throws ProjectLockError naming the job that holds it. Taken again by
    // the process that holds it, it is shared: the lock goes when the last holder lets go.
    static std::unique_ptr<ProjectLock> acquire(const QString& projectDir, const QString& job);
    ~ProjectLock();
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;

    // The lock file of a project folder: ".<name>.corvane-lock" in its parent.
    static QString lockFilePath(const QString& projectDir);

    struct Held;

private:
    explicit ProjectLock(std::shared_ptr<Held> held);
    std::shared_ptr<Held> m_held;
};

// The lock of one job started from a page: taken first thing on the job's worker thread (a
// refusal is then the job's failure, with its text) and let go on the interface thread once the
// job's end, its clean-up beside the project included, has run. Shared by the two halves.
class JobProjectLock {
public:
    static std::shared_ptr<JobProjectLock> make() { return std::make_shared<JobProjectLock>(); }
    void take(const QString& projectDir, const QString& job) { m_lock = ProjectLock::acquire(projectDir, job); }
    // False when the job was refused: what lies beside the project then belongs to the holder.
    bool held() const { return m_lock != nullptr; }
    void release() { m_lock.reset(); }

private:
    std::unique_ptr<ProjectLock> m_lock;
};

} // namespace corvane
