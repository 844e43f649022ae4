#pragma once

// The project lock as another process holds it while a job runs (a second corvane-cli, or the
// window beside a command line): a live process named in the lock file that Qt's QLockFile itself
// writes, plus the job description beside it. Within one process the lock nests, so a test needs
// the holder to be someone else.

#include <QProcess>
#include <QString>

namespace corvane::test {

class ForeignProjectLock {
public:
    ForeignProjectLock(const QString& projectDir, const QString& job);
    ~ForeignProjectLock();
    ForeignProjectLock(const ForeignProjectLock&) = delete;
    ForeignProjectLock& operator=(const ForeignProjectLock&) = delete;

    bool isHeld() const { return m_held; }
    qint64 pid() const { return m_pid; }
    // The holder dies without letting go, as a killed job does: its files stay.
    void killHolder();

private:
    QProcess m_holder;
    QString m_lockFile;
    qint64 m_pid = 0;
    bool m_held = false;
};

} // namespace corvane::test
