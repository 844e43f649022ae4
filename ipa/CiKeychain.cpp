#include "ipa/CiKeychain.h"

#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace corvane {

namespace {

const QString kStage = QStringLiteral("SIGN");

// `security` reads at most this many bytes per interactive line.
constexpr int kMaxInteractiveLine = 4096;

QString securityProgram()
{
    return Settings::current().tools.path(Tool::security);
}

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

bool keychainExists(const QString& path)
{
    // `security create-keychain NAME.keychain` writes NAME.keychain-db on current macOS.
    return QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral("-db"));
}

} // namespace

namespace keychain {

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
    if (line.size() >= kMaxInteractiveLine)
        throw CiKeychainError(QStringLiteral("钥匙串参数过长"));
    QProcess process;
    process.setProcessEnvironment(englishProcessEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(securityProgram(), {QStringLiteral("-i")});
    if (!process.waitForStarted(10000))
        throw CiKeychainError(QStringLiteral("无法启动 security：") + process.errorString());
    process.write(line);
    process.closeWriteChannel();
    SecurityRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        run.output = QString::fromUtf8(process.readAll());
        run.exitCode = -1;
        return run;
    }
    run.output = QString::fromUtf8(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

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
    // The list as it was before anything here: `create-keychain` adds the new keychain to it too.
    m_savedList = keychain::searchList();
    const QString& path = m_target.path;

    if (!keychainExists(path)) {
        const keychain::SecurityRun run =
            keychain::runWithSecret({QStringLiteral("create-keychain"), QStringLiteral("-p"), m_target.password, path});
        if (run.exitCode != 0)
            throw CiKeychainError(failureText(QStringLiteral("无法创建钥匙串"), QStringLiteral("create-keychain"), run));
        m_created = true;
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

    QStringList list{path};
    for (const QString& entry : std::as_const(m_savedList)) {
        if (entry != path && entry != path + QStringLiteral("-db"))
            list << entry;
    }
    m_listChanged = true;
    keychain::setSearchList(list);
    if (m_logger)
        m_logger->info(QStringLiteral("CI 钥匙串已解锁（本次运行不自动锁定），并置于钥匙串搜索列表首位"), kStage);
}

void CiKeychainSession::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_listChanged) {
        try {
            keychain::setSearchList(m_savedList);
            if (m_logger)
                m_logger->info(QStringLiteral("钥匙串搜索列表已恢复"), kStage);
        } catch (...) {
            if (m_logger)
                m_logger->warn(QStringLiteral("钥匙串搜索列表恢复失败：") + describeException(std::current_exception()), kStage);
        }
    }
    if (m_created && !m_keep) {
        keychain::SecurityRun run;
        try {
            run = runPlain({QStringLiteral("delete-keychain"), m_target.path});
        } catch (...) {
            run.output = describeException(std::current_exception());
        }
        if (m_logger) {
            if (run.exitCode == 0)
                m_logger->info(QStringLiteral("已删除本次创建的 CI 钥匙串：") + m_target.path, kStage);
            else
                m_logger->warn(failureText(QStringLiteral("删除 CI 钥匙串失败"), QStringLiteral("delete-keychain"), run), kStage);
        }
    }
}

CiKeychainSession::~CiKeychainSession()
{
    close();
}

} // namespace corvane
