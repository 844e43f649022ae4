#pragma once

// A keychain of its own for signing on a build machine, where the login keychain is locked or
// shared between agents: created when missing, unlocked without auto-lock for the run, put first
// in the user's keychain search list and, at the end, the search list put back exactly as it was
// and a keychain we created deleted again.

#include "core/Error.h"

#include <QString>
#include <QStringList>
#include <memory>

class QLockFile;

namespace corvane {

class Logger;

// A keychain to sign with and its password. The password only ever reaches `security` through
// its standard input; it is never logged, never part of an error text, never on a command line.
struct KeychainTarget {
    QString path;
    QString password;
};

// Failures of the keychain steps: domain "CiKeychain", code -1.
class CiKeychainError : public DomainError {
public:
    explicit CiKeychainError(const QString& message) : DomainError(QStringLiteral("CiKeychain"), -1, message) {}
};

namespace keychain {

// Runs `security` with `arguments` through its interactive mode (`security -i`, the command as one
// line on standard input), so that a password among the arguments stays out of every process
// listing. Returns the exit status and the merged output. Throws CiKeychainError when `security`
// cannot be started or an argument cannot be written on one line.
struct SecurityRun {
    int exitCode = -1;
    QString output;
};
SecurityRun runWithSecret(const QStringList& arguments, int timeoutMs = 60000);

// One interactive-mode line for `arguments`: each quoted, with `"` and `\` escaped, as `security`
// splits its lines.
QString interactiveLine(const QStringList& arguments);

// The user's keychain search list (`security list-keychains -d user`), in order.
QStringList searchList();
// Replaces the user's keychain search list.
void setSearchList(const QStringList& keychains);
// Parses the listing: one keychain per line, indented and quoted.
QStringList parseSearchList(const QString& listing);

} // namespace keychain

// The life of a CI keychain for one run. open() prepares it; close() (or the destructor, also
// after a failure) restores the search list and deletes the keychain when this run created it and
// `keep` is false.
//
// A run killed outright (SIGKILL, an agent shut down) cannot clean up, so every session keeps a
// journal beside the keychain ("<keychain>.corvane-session.json": the search list as it was and
// whether the run created the keychain) under a lock file of its own. The next session on that
// keychain finds the journal of a holder that is gone and first undoes what that run left. Runs
// that share one keychain take turns: the second waits, with a log line, for the first to end.
class CiKeychainSession {
public:
    // Throws CiKeychainError (nothing is left changed: a keychain created here is deleted again).
    static std::unique_ptr<CiKeychainSession> open(const KeychainTarget& target, bool keep, Logger* logger);
    ~CiKeychainSession();
    CiKeychainSession(const CiKeychainSession&) = delete;
    CiKeychainSession& operator=(const CiKeychainSession&) = delete;

    // Restores and deletes as described; safe to call twice. Failures are logged, not thrown.
    void close();
    // Leaves the keychain and the search list as they are now (an installation that is meant to
    // last); close() then does nothing.
    void release();

    // The journal and lock file of the session on `keychainPath`.
    static QString journalPath(const QString& keychainPath);
    static QString lockPath(const QString& keychainPath);

    const KeychainTarget& target() const { return m_target; }
    bool created() const { return m_created; }

private:
    CiKeychainSession(KeychainTarget target, bool keep, Logger* logger);
    void takeTurn();
    void recoverKilledRun();
    void writeJournal();
    void endTurn(bool undone);
    void prepare();

    KeychainTarget m_target;
    bool m_keep = false;
    bool m_created = false;
    bool m_listChanged = false;
    bool m_closed = false;
    QStringList m_savedList;
    Logger* m_logger = nullptr;
    std::unique_ptr<QLockFile> m_turn;
    bool m_journalWritten = false;
};

} // namespace corvane
