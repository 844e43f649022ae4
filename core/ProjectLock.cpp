#include "core/ProjectLock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

#include <unistd.h>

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

QString ProjectLock::lockFilePath(const QString& projectDir)
{
    const QFileInfo project(canonicalProject(projectDir));
    return project.path() + QStringLiteral("/.") + project.fileName() + QStringLiteral(".corvane-lock");
}

ProjectLock::ProjectLock(std::unique_ptr<QLockFile> file, QString infoPath)
    : m_file(std::move(file)), m_infoPath(std::move(infoPath))
{
}

std::unique_ptr<ProjectLock> ProjectLock::acquire(const QString& projectDir, const QString& job)
{
    const QString path = lockFilePath(projectDir);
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
    return std::unique_ptr<ProjectLock>(new ProjectLock(std::move(file), infoPath));
}

ProjectLock::~ProjectLock()
{
    QFile::remove(m_infoPath);
    m_file->unlock();
}

} // namespace corvane
