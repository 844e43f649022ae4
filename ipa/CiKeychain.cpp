/*
 * Sets up a keychain for a CI build through the macOS `security` tool, and undoes that setup
 * afterwards. A session takes a lock file kept per keychain, then repairs what a killed earlier
 * run recorded in a JSON journal beside the keychain. It saves the user search list, creates the
 * keychain when missing, unlocks it, turns off its auto-lock and puts it first in the search list,
 * writing the journal before each change. close restores the saved list, deletes a keychain the
 * session created unless asked to keep it, and removes the journal only when every undo succeeded.
 * Passwords reach `security` only on its standard input.
 */
#include "ipa/CiKeychain.h"

#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>

namespace corvane {

namespace {

const QString kStage = QStringLiteral("SIGN");

// `security` reads at most this many bytes per interactive line.
constexpr int kMaxInteractiveLine = 4096;

QString securityProgram()
{
    return Settings::current().tools.path(Tool::security);
}

// Forces English so that `security`'s messages read the same whatever the user's locale.
QProcessEnvironment englishProcessEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    return env;
}

// What a failed step says: the command's name and `security`'s own text, which names the
// keychain but never the password (it was only on standard input).
QString failureText(const QString& step, const QString& command, const keychain::SecurityRun& run)
{
    return step + QStringLiteral("（security ") + command + QStringLiteral("，exit ") + QString::number(run.exitCode)
        + QStringLiteral("）：") + run.output.trimmed();
}

// A non-zero exit becomes a SecurityRun holding the code and output; any other shell failure, such
// as a program that cannot start, propagates.
keychain::SecurityRun runPlain(const QStringList& arguments)
{
    keychain::SecurityRun run;
    try {
        run.output = ScriptRunner::runShell(QStringList{securityProgram()} + arguments);
        run.exitCode = 0;
    } catch (const ShellError& error) {
        if (error.kind() != ShellError::Kind::commandFailed)
            throw;
        run.exitCode = error.code();
        run.output = error.output();
    }
    return run;
}

// The search list a run works with: the keychain first, then the others as they were (the list
// names a keychain with or without the "-db" that macOS adds to the file).
QStringList firstInList(const QString& path, const QStringList& list)
{
    // E.g. for path "a.keychain" and list ["a.keychain-db", "login.keychain-db"], the result is
    // ["a.keychain", "login.keychain-db"]: the existing mention is dropped and the keychain placed
    // first.
    QStringList ordered{path};
    for (const QString& entry : list) {
        if (entry != path && entry != path + QStringLiteral("-db"))
            ordered << entry;
    }
    return ordered;
}

bool keychainExists(const QString& path)
{
    // `security create-keychain NAME.keychain` writes NAME.keychain-db on current macOS.
    return QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral("-db"));
}

} // namespace

namespace keychain {

// Quotes each argument and escapes backslash and double quote, e.g. pa"ss becomes "pa\"ss".
// Newline, carriage return and NUL are refused, because interactive mode reads one command per
// line.
QString interactiveLine(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& argument : arguments) {
        if (argument.contains(QLatin1Char('\n')) || argument.contains(QLatin1Char('\r')) || argument.contains(QChar(0)))
            throw CiKeychainError(QStringLiteral("钥匙串参数不能包含换行符"));
        QString escaped = argument;
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        quoted << QLatin1Char('"') + escaped + QLatin1Char('"');
    }
    return quoted.join(QLatin1Char(' '));
}

SecurityRun runWithSecret(const QStringList& arguments, int timeoutMs)
{
    const QByteArray line = interactiveLine(arguments).toUtf8() + '\n';
    // The limit counts the whole line including its trailing newline.
    if (line.size() >= kMaxInteractiveLine)
        throw CiKeychainError(QStringLiteral("钥匙串参数过长"));
    QProcess process;
    process.setProcessEnvironment(englishProcessEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With `-i` the command, password included, is read from standard input rather than from the
    // process arguments.
    process.start(securityProgram(), {QStringLiteral("-i")});
    if (!process.waitForStarted(10000))
        throw CiKeychainError(QStringLiteral("无法启动 security：") + process.errorString());
    process.write(line);
    // Closing input ends the interactive session after this one command.
    process.closeWriteChannel();
    SecurityRun run;
    // On timeout the process is killed and given a short wait to collect its output; exit code -1
    // marks the run as failed.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        run.output = QString::fromUtf8(process.readAll());
        run.exitCode = -1;
        return run;
    }
    run.output = QString::fromUtf8(process.readAll());
    // A crashed process also reports -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// Each line is trimmed and one pair of surrounding double quotes is removed; blank lines are
// dropped.
QStringList parseSearchList(const QString& listing)
{
    QStringList keychains;
    for (QString line : listing.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.size() >= 2 && line.startsWith(QLatin1Char('"')) && line.endsWith(QLatin1Char('"')))
            line = line.mid(1, line.size() - 2);
        if (!line.isEmpty())
            keychains << line;
    }
    return keychains;
}

QStringList searchList()
{
    const SecurityRun run = runPlain({QStringLiteral("list-keychains"), QStringLiteral("-d"), QStringLiteral("user")});
    if (run.exitCode != 0)
        throw CiKeychainError(failureText(QStringLiteral("无法读取钥匙串搜索列表"), QStringLiteral("list-keychains"), run));
    return parseSearchList(run.output);
}

void setSearchList(const QStringList& keychains)
{
    const SecurityRun run = runPlain(QStringList{QStringLiteral("list-keychains"), QStringLiteral("-d"), QStringLiteral("user"),
                                                 QStringLiteral("-s")}
                                     + keychains);
    if (run.exitCode != 0)
        throw CiKeychainError(failureText(QStringLiteral("无法设置钥匙串搜索列表"), QStringLiteral("list-keychains"), run));
}

} // namespace keychain

CiKeychainSession::CiKeychainSession(KeychainTarget target, bool keep, Logger* logger)
    : m_target(std::move(target)), m_keep(keep), m_logger(logger)
{
}

QString CiKeychainSession::journalPath(const QString& keychainPath)
{
    return keychainPath + QStringLiteral(".corvane-session.json");
}

QString CiKeychainSession::lockPath(const QString& keychainPath)
{
    return keychainPath + QStringLiteral(".corvane-session.lock");
}

// The lock file beside the keychain lets only one session at a time, across processes, work with
// that keychain.
void CiKeychainSession::takeTurn()
{
    // A CI script names a keychain in a workspace folder that may not exist yet; `security
    // create-keychain` makes no folders either.
    QDir().mkpath(QFileInfo(m_target.path).absolutePath());
    m_turn = std::make_unique<QLockFile>(lockPath(m_target.path));
    // Only a dead holder frees the turn, never its age: a signing build may take an hour.
    m_turn->setStaleLockTime(0);
    // The lock is first tried without waiting. LockFailedError means another holder exists, so the
    // session logs it and waits without a limit. Any other error throws, with m_turn reset so that
    // close sees no turn.
    if (m_turn->tryLock(0))
        return;
    if (m_turn->error() == QLockFile::LockFailedError) {
        if (m_logger)
            m_logger->info(QStringLiteral("另一个运行正在使用该 CI 钥匙串，等待其结束：") + m_target.path, kStage);
        if (m_turn->lock())
            return;
    }
    m_turn.reset();
    throw CiKeychainError(QStringLiteral("无法创建钥匙串锁文件：") + lockPath(m_target.path));
}

void CiKeychainSession::recoverKilledRun()
{
    // Holding the turn, a journal can only be a killed run's.
    QFile file(journalPath(m_target.path));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A missing field reads as an empty saved list and created false.
    const QJsonObject journal = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString& path = m_target.path;
    QStringList saved;
    for (const QJsonValue& entry : journal.value(QStringLiteral("searchList")).toArray())
        saved << entry.toString();
    // Whether the keychain was in the search list before the killed run changed it.
    const bool wasListed = saved.contains(path) || saved.contains(path + QStringLiteral("-db"));
    const bool created = journal.value(QStringLiteral("created")).toBool();
    if (m_logger)
        m_logger->warn(QStringLiteral("上次使用该 CI 钥匙串的运行被中断，先恢复它留下的设置：") + path, kStage);

    const QStringList current = keychain::searchList();
    QStringList restored = current;
    if (current == firstInList(path, saved)) {
        // Nothing else changed the list since: it goes back exactly.
        restored = saved;
    } else if (!wasListed) {
        // Someone changed it since: only the keychain the run added comes out again.
        restored.removeAll(path);
        restored.removeAll(path + QStringLiteral("-db"));
    }
    // When the list has changed since and the keychain was listed before, the current list is left
    // as it is.
    if (restored != current)
        keychain::setSearchList(restored);
    // Only a keychain that the killed run created, and that was not listed before it, is deleted.
    if (created && !wasListed && keychainExists(path)) {
        const keychain::SecurityRun run = runPlain({QStringLiteral("delete-keychain"), path});
        if (run.exitCode != 0)
            throw CiKeychainError(failureText(QStringLiteral("删除 CI 钥匙串失败"), QStringLiteral("delete-keychain"), run));
        if (m_logger)
            m_logger->info(QStringLiteral("已删除被中断的运行创建的 CI 钥匙串：") + path, kStage);
    }
    // Reached only when every step above succeeded; a throw leaves the journal for the next
    // attempt.
    QFile::remove(journalPath(path));
}

void CiKeychainSession::writeJournal()
{
    // QSaveFile replaces the journal only on commit, so a kill leaves either the old journal or
    // the new one, never a partial one.
    QSaveFile file(journalPath(m_target.path));
    const QJsonObject journal{{QStringLiteral("keychain"), m_target.path},
                              {QStringLiteral("searchList"), QJsonArray::fromStringList(m_savedList)},
                              {QStringLiteral("created"), m_created}};
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(journal).toJson(QJsonDocument::Compact)) < 0 || !file.commit())
        throw CiKeychainError(QStringLiteral("无法写入钥匙串会话记录：") + file.fileName());
    m_journalWritten = true;
}

void CiKeychainSession::endTurn(bool undone)
{
    // A journal whose changes could not all be undone stays for the next session to finish.
    if (m_journalWritten && undone)
        QFile::remove(journalPath(m_target.path));
    m_turn.reset();
}

// Ends the turn and removes the journal without restoring the list or deleting the keychain, so
// the session's changes stay.
void CiKeychainSession::release()
{
    m_closed = true;
    if (m_turn)
        endTurn(true);
}

// Both path and password must be given. If preparing fails, close undoes whatever was already
// changed before the error is rethrown.
std::unique_ptr<CiKeychainSession> CiKeychainSession::open(const KeychainTarget& target, bool keep, Logger* logger)
{
    if (target.path.isEmpty())
        throw CiKeychainError(QStringLiteral("未指定钥匙串路径"));
    if (target.password.isEmpty())
        throw CiKeychainError(QStringLiteral("钥匙串密码为空"));
    std::unique_ptr<CiKeychainSession> session(new CiKeychainSession(target, keep, logger));
    try {
        session->prepare();
    } catch (...) {
        session->close();
        throw;
    }
    return session;
}

void CiKeychainSession::prepare()
{
    takeTurn();
    recoverKilledRun();
    // The list as it was before anything here: `create-keychain` adds the new keychain to it too.
    m_savedList = keychain::searchList();
    const QString& path = m_target.path;
    // Written before each change, so that a kill at any point leaves what undoes it.
    writeJournal();

    if (!keychainExists(path)) {
        // Recorded in the journal before creating, so a kill during creation still leads the next
        // session to delete the keychain.
        m_created = true;
        writeJournal();
        const keychain::SecurityRun run =
            keychain::runWithSecret({QStringLiteral("create-keychain"), QStringLiteral("-p"), m_target.password, path});
        if (run.exitCode != 0) {
            // After a failed create, whether the file now exists decides whether close deletes it.
            m_created = keychainExists(path);
            throw CiKeychainError(failureText(QStringLiteral("无法创建钥匙串"), QStringLiteral("create-keychain"), run));
        }
        // create-keychain also adds the new keychain to the search list, so the saved list must be
        // restored.
        m_listChanged = true;
        if (m_logger)
            m_logger->info(QStringLiteral("已创建 CI 钥匙串：") + path, kStage);
    } else if (m_logger) {
        m_logger->info(QStringLiteral("使用已有的 CI 钥匙串：") + path, kStage);
    }

    const keychain::SecurityRun unlock =
        keychain::runWithSecret({QStringLiteral("unlock-keychain"), QStringLiteral("-p"), m_target.password, path});
    if (unlock.exitCode != 0)
        throw CiKeychainError(failureText(QStringLiteral("无法解锁钥匙串"), QStringLiteral("unlock-keychain"), unlock));

    // No -t: no timeout; no -l: no lock on sleep. The keychain stays open for the whole build.
    const keychain::SecurityRun settings = runPlain({QStringLiteral("set-keychain-settings"), path});
    if (settings.exitCode != 0)
        throw CiKeychainError(failureText(QStringLiteral("无法设置钥匙串"), QStringLiteral("set-keychain-settings"), settings));

    // Set before the list is changed, so a failure while setting it still leads close to restore
    // the saved list.
    m_listChanged = true;
    keychain::setSearchList(firstInList(path, m_savedList));
    if (m_logger)
        m_logger->info(QStringLiteral("CI 钥匙串已解锁（本次运行不自动锁定），并置于钥匙串搜索列表首位"), kStage);
}

// Runs once: open calls it on failure and the destructor calls it otherwise.
void CiKeychainSession::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (!m_turn)
        return;   // never got the turn: nothing here was changed
    // Stays true only if every change was reversed; false keeps the journal for the next session's
    // recoverKilledRun.
    bool undone = true;
    if (m_listChanged) {
        try {
            keychain::setSearchList(m_savedList);
            if (m_logger)
                m_logger->info(QStringLiteral("钥匙串搜索列表已恢复"), kStage);
        } catch (...) {
            undone = false;
            if (m_logger)
                m_logger->warn(QStringLiteral("钥匙串搜索列表恢复失败：") + describeException(std::current_exception()), kStage);
        }
    }
    if (m_created && !m_keep) {
        keychain::SecurityRun run;
        // Failures are caught so that close, which the destructor calls, still goes on to end the
        // turn.
        try {
            run = runPlain({QStringLiteral("delete-keychain"), m_target.path});
        } catch (...) {
            run.output = describeException(std::current_exception());
        }
        undone = undone && run.exitCode == 0;
        if (m_logger) {
            if (run.exitCode == 0)
                m_logger->info(QStringLiteral("已删除本次创建的 CI 钥匙串：") + m_target.path, kStage);
            else
                m_logger->warn(failureText(QStringLiteral("删除 CI 钥匙串失败"), QStringLiteral("delete-keychain"), run), kStage);
        }
    }
    endTurn(undone);
}

CiKeychainSession::~CiKeychainSession()
{
    close();
}

} // namespace corvane
