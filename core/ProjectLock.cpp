#include "core/ProjectLock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <unistd.h>

#include <map>

namespace corvane {

namespace {

// The same folder named through a link or with "/../" gets the same lock.
QString canonicalProject(const QString& projectDir)
{
    const QFileInfo info(projectDir);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString describeHolder(const QString& infoPath, qint64 pid, const QString& host)
{
    QString job;
    QString started;
    QFile file(infoPath);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
        // The description belongs to this holder only when it names the same process.
        if (info.value(QStringLiteral("pid")).toInteger() == pid) {
            job = info.value(QStringLiteral("job")).toString();
            started = info.value(QStringLiteral("started")).toString();
        }
    }
    QString text = job.isEmpty() ? QStringLiteral("另一个任务") : QStringLiteral("“") + job + QStringLiteral("”");
    QStringList details;
    if (pid > 0)
        details << QStringLiteral("进程 ") + QString::number(pid);
    if (!host.isEmpty())
        details << host;
    if (!started.isEmpty())
        details << QStringLiteral("开始于 ") + started;
    if (!details.isEmpty())
        text += QStringLiteral("（") + details.join(QStringLiteral("，")) + QStringLiteral("）");
    return text;
}

} // namespace

// One lock file held by this process, shared by every ProjectLock on it.
struct ProjectLock::Held {
    std::unique_ptr<QLockFile> file;
    QString infoPath;
    ~Held()
    {
        QFile::remove(infoPath);
        file->unlock();
    }
};

namespace {

// The locks this process holds, by lock file. Jobs run on worker threads, so it is guarded.
QMutex heldMutex;
std::map<QString, std::weak_ptr<ProjectLock::Held>>& heldLocks()
{
    static std::map<QString, std::weak_ptr<ProjectLock::Held>> locks;
    return locks;
}

} // namespace

QString ProjectLock::lockFilePath(const QString& projectDir)
{
    const QFileInfo project(canonicalProject(projectDir));
    return project.path() + QStringLiteral("/.") + project.fileName() + QStringLiteral(".corvane-lock");
}

ProjectLock::ProjectLock(std::shared_ptr<Held> held) : m_held(std::move(held)) {}

std::unique_ptr<ProjectLock> ProjectLock::acquire(const QString& projectDir, const QString& job)
{
    const QString path = lockFilePath(projectDir);
    const QMutexLocker guard(&heldMutex);
    auto& held = heldLocks();
    if (const auto it = held.find(path); it != held.end()) {
        if (std::shared_ptr<Held> ours = it->second.lock())
            return std::unique_ptr<ProjectLock>(new ProjectLock(std::move(ours)));
        held.erase(it);
    }
    const QString infoPath = path + QStringLiteral(".json");
    auto file = std::make_unique<QLockFile>(path);
    // Only a dead holder makes a lock stale, never its age: an export may run for an hour.
    file->setStaleLockTime(0);
    if (!file->tryLock(0)) {
        if (file->error() == QLockFile::LockFailedError) {
            qint64 pid = 0;
            QString host;
            QString application;
            file->getLockInfo(&pid, &host, &application);
            throw ProjectLockError(QStringLiteral("工程正被") + describeHolder(infoPath, pid, host)
                                   + QStringLiteral("使用，请等它结束后再试：") + canonicalProject(projectDir));
        }
        throw ProjectLockError(QStringLiteral("无法创建工程锁文件：") + path);
    }
    // What the message of a refused second job names. Written after the lock is held, so it is
    // never another holder's.
    QSaveFile info(infoPath);
    const QJsonObject description{{QStringLiteral("job"), job},
                                  {QStringLiteral("pid"), qint64(::getpid())},
                                  {QStringLiteral("started"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))}};
    if (info.open(QIODevice::WriteOnly)) {
        info.write(QJsonDocument(description).toJson(QJsonDocument::Compact));
        info.commit();
    }
    auto ours = std::make_shared<Held>();
    ours->file = std::move(file);
    ours->infoPath = infoPath;
    held[path] = ours;
    return std::unique_ptr<ProjectLock>(new ProjectLock(std::move(ours)));
}

ProjectLock::~ProjectLock()
{
    // The last holder unlocks under the guard, so a new acquire never finds the file half gone.
    const QMutexLocker guard(&heldMutex);
    m_held.reset();
}

} // namespace corvane
