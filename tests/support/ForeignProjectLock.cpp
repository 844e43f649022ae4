#include "support/ForeignProjectLock.h"

#include "core/ProjectLock.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

namespace corvane::test {

ForeignProjectLock::ForeignProjectLock(const QString& projectDir, const QString& job)
    : m_lockFile(ProjectLock::lockFilePath(projectDir))
{
    m_holder.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    if (!m_holder.waitForStarted())
        return;
    m_pid = m_holder.processId();
    // The lock file exactly as QLockFile writes it, then naming the holder: its process id on the
    // first line and its name on the second (what QLockFile compares, so that a reused id does
    // not count as the holder).
    QByteArray contents;
    {
        QLockFile lock(m_lockFile);
        if (!lock.tryLock(0))
            return;
        contents = readFile(m_lockFile);
        lock.unlock();
    }
    QList<QByteArray> lines = contents.split('\n');
    if (lines.size() < 3)
        return;
    lines[0] = QByteArray::number(m_pid);
    lines[1] = "sleep";
    writeFile(m_lockFile, lines.join('\n'));
    const QJsonObject description{{QStringLiteral("job"), job},
                                  {QStringLiteral("pid"), m_pid},
                                  {QStringLiteral("started"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))}};
    writeFile(m_lockFile + QStringLiteral(".json"), QJsonDocument(description).toJson(QJsonDocument::Compact));
    m_held = true;
}

void ForeignProjectLock::killHolder()
{
    m_holder.kill();
    m_holder.waitForFinished();
}

ForeignProjectLock::~ForeignProjectLock()
{
    killHolder();
    // Only while the files still name the holder: a test may have taken the lock over since.
    if (m_held && readFile(m_lockFile).split('\n').value(0) == QByteArray::number(m_pid)) {
        QFile::remove(m_lockFile);
        QFile::remove(m_lockFile + QStringLiteral(".json"));
    }
}

} // namespace corvane::test
