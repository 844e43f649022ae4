#pragma once

// Keeps two processes (two build-farm executors, or the window and corvane-cli) from running jobs
// on the same project at once. The lock is a file beside the project folder, so every process
// that names the project by any path finds it; a process that was killed leaves no lock that
// counts (the holder's process id is checked).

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
    // "IPA 导出") at once, or throws ProjectLockError naming the job that holds it.
    static std::unique_ptr<ProjectLock> acquire(const QString& projectDir, const QString& job);
    ~ProjectLock();
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;

    // The lock file of a project folder: ".<name>.corvane-lock" in its parent.
    static QString lockFilePath(const QString& projectDir);

private:
    ProjectLock(std::unique_ptr<QLockFile> file, QString infoPath);
    std::unique_ptr<QLockFile> m_file;
    QString m_infoPath;
};

} // namespace corvane
