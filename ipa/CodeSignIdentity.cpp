/*
 * Reads the code-signing identities that `security` lists and installs a signing folder's
 * certificate. listIdentities runs `find-identity` and passes its text to parseIdentities, which
 * turns each valid line into a name, a team and distribution or development flags.
 * checkSigningIdentities and needsCertificateInstall both work from that listing, and the second
 * reads the folder's provisioning profiles first. install needs exactly one .p12 and one .txt in
 * the folder. It imports the certificate into the login keychain or a given keychain, then tries
 * to let the signing tools use the key without prompts, and returns whether that grant succeeded.
 */
#include "ipa/CodeSignIdentity.h"

#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"
#include "ipa/ProvisionProfile.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QThread>

namespace corvane {

namespace {

// Stage tag under which every log line of the installation appears.
const QString kIdentityStage = QStringLiteral("SIGN");

QString securityTool()
{
    // Looked up in the current settings on each call, so a configured tool location is honoured.
    return Settings::current().tools.path(Tool::security);
}

// The folder's direct entries with exactly this extension, in name order. A folder that cannot
// be listed is an error here (unlike the profile listing used while choosing).
QStringList entriesWithExtension(const QString& folder, const QString& extension)
{
    const QFileInfo info(folder);
    // A plain file path fails isDir too, so it is reported as an unreadable folder rather than
    // listed.
    if (!info.isDir() || !info.isReadable())
        throw SystemError(QStringLiteral("无法读取目录：") + folder);
    return ProvisionProfileReader::listFiles(folder, extension);
}

// Our environment with the tools' messages in English UTF-8, as `security` expects for parsing.
QMap<QString, QString> englishEnvironment()
{
    QMap<QString, QString> map;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every variable of the process is copied and only the two locale variables are overridden, so
    // PATH, HOME and the rest reach `security` unchanged.
    for (const QString& key : env.keys())
        map.insert(key, env.value(key));
    map.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    map.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    return map;
}

bool isAlreadyInKeychain(const ShellError& error)
{
    // Only a failed command whose output carries the duplicate-item text qualifies; any other
    // ShellError, or another failure text, is rethrown by the caller.
    return error.kind() == ShellError::Kind::commandFailed
        && error.output().contains(QLatin1String("already exists in the keychain"));
}

} // namespace

QList<CodeSignIdentity> parseIdentities(const QString& listing)
{
    // A line reads `  1) <SHA-1> "Apple Distribution: Studio (ABCDE12345)"`. Company names carry
    // parentheses of their own ("Tencent Technology (Shenzhen) Company Limited (88L2Q4487U)"), so
    // the team is the last parenthesised group that closes the quoted name. `-v` still lists
    // revoked and expired identities, marked after the closing quote
    // ("(CSSMERR_TP_CERT_REVOKED)"); they cannot sign and do not count.
    static const QRegularExpression quoted(QStringLiteral("\"(.*)\""));
    // `[^()]*` keeps the group free of nested parentheses and `$` ties it to the end of the name,
    // so in `X: Studio (City) Ltd (ABCDE12345)` the team is ABCDE12345, not City.
    static const QRegularExpression team(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    QList<CodeSignIdentity> identities;
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        // The greedy `.*` runs to the last quote on the line, so a name that contains quotes is
        // kept whole.
        const QRegularExpressionMatch name = quoted.match(line);
        if (!name.hasMatch())
            continue;
        // Text after the closing quote, such as "(CSSMERR_TP_CERT_EXPIRED)", drops the line. The
        // summary line "N valid identities found" has no quotes and is dropped by the test above.
        if (!line.mid(name.capturedEnd(0)).trimmed().isEmpty())
            continue;
        const QRegularExpressionMatch teamMatch = team.match(name.captured(1));
        // A name ending in "()" or "( )" matches but has an empty team, so it is skipped as well.
        if (!teamMatch.hasMatch() || teamMatch.captured(1).trimmed().isEmpty())
            continue;
        CodeSignIdentity identity;
        identity.name = name.captured(1);
        identity.teamID = teamMatch.captured(1).trimmed();
        // The reader's own classification of the name adds identities that it counts as Apple
        // Development even when the word "Development" is absent.
        const CodeSignCertificateType kind = ProvisionProfileReader::certificateTypeFromCommonNames({identity.name});
        // A plain substring test: both flags can be true together, and a name with neither word
        // leaves both false.
        identity.isDistribution = identity.name.contains(QLatin1String("Distribution"));
        identity.isDevelopment = identity.name.contains(QLatin1String("Development"))
            || kind == CodeSignCertificateType::appleDevelopment;
        identities << identity;
    }
    return identities;
}

QList<CodeSignIdentity> listIdentities()
{
    // With no keychain given, find-identity searches the user's keychain search list.
    return listIdentities(QStringList());
}

QList<CodeSignIdentity> listIdentities(const QStringList& keychains)
{
    // Keychain paths go after the options, at the end of the command. runShell throws its
    // ShellError when `security` fails, and that error reaches every caller.
    return parseIdentities(ScriptRunner::runShell(
        QStringList{securityTool(), QStringLiteral("find-identity"), QStringLiteral("-v"), QStringLiteral("-p"),
                    QStringLiteral("codesigning")}
        + keychains));
}

SigningIdentityCheck checkSigningIdentities(const QString& teamID, const QList<ExportMethod>& methods)
{
    // Team IDs are compared exactly and case-sensitively.
    QList<CodeSignIdentity> ofTeam;
    for (const CodeSignIdentity& identity : listIdentities()) {
        if (identity.teamID == teamID)
            ofTeam << identity;
    }
    SigningIdentityCheck result;
    // Without any identity of the team, the result stays not ok and carries this single message,
    // whatever methods were asked for.
    if (ofTeam.isEmpty()) {
        result.messages << QStringLiteral("❌ 未检测到 TeamID=") + teamID
                               + QStringLiteral(" 的签名证书\n👉 请确认已导入 p12证书（请双击 .p12 文件导入钥匙串后，重试）");
        return result;
    }
    // ok starts true and is cleared by the first method left without an identity; an empty method
    // list leaves it true with no messages.
    result.ok = true;
    for (ExportMethod method : methods) {
        const QString raw = rawValue(method);
        // The search stops at the first distribution identity of the team in listing order, and
        // that is the name reported.
        const auto found = std::find_if(ofTeam.cbegin(), ofTeam.cend(),
                                        [](const CodeSignIdentity& identity) { return identity.isDistribution; });
        if (found != ofTeam.cend()) {
            result.messages << QStringLiteral("✅ 已检测到 ") + raw + QStringLiteral(" 证书：") + found->name;
        } else {
            result.messages << QStringLiteral("❌ 缺少 ") + raw + QStringLiteral(" 可用的签名证书\n👉 请确认已导入 Apple ")
                                   + QStringLiteral("Distribution") + QStringLiteral(" p12");
            result.ok = false;
        }
    }
    return result;
}

bool needsCertificateInstall(const QString& folder, const QList<ExportMethod>& methods)
{
    return needsCertificateInstall(folder, methods, QString());
}

bool needsCertificateInstall(const QString& folder, const QList<ExportMethod>& methods, const QString& keychain)
{
    // One UTC instant is used for all profiles, so each one's expiry is judged against the same
    // moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList teams;
    // An unreadable folder throws from here and reaches the caller, instead of counting as a
    // folder without profiles.
    for (const QString& file : entriesWithExtension(folder, QStringLiteral("mobileprovision"))) {
        try {
            const ProvisionProfile profile = ProvisionProfileReader::loadProfile(file);
            // A profile counts only when it fits at least one requested method, so an empty method
            // list wants no profile and the answer is false.
            const bool wanted = std::any_of(methods.cbegin(), methods.cend(),
                                            [&](ExportMethod method) { return profile.fits(method); });
            if (!wanted)
                continue;
            // Throws for an expired profile, which the catch below then skips, like a profile that
            // fails to load.
            profile.validateExpiration(now);
            // Each team is collected once, in file order, so a team named by several profiles is
            // looked up once.
            if (!teams.contains(profile.teamID))
                teams << profile.teamID;
        } catch (const std::exception&) {
            // Broken or expired profiles ask for no certificate.
        }
    }
    for (const QString& team : teams) {
        // The identities are listed again for each team. With an empty keychain the search list is
        // used; otherwise only that one keychain.
        const QList<CodeSignIdentity> identities = keychain.isEmpty() ? listIdentities() : listIdentities({keychain});
        const bool present = std::any_of(identities.cbegin(), identities.cend(), [&](const CodeSignIdentity& identity) {
            return identity.teamID == team && identity.isDistribution;
        });
        // The first team without a distribution identity answers true. For example, teams A and B
        // with only A's identity installed give true at B.
        if (!present)
            return true;
    }
    return false;
}

QString requireSingleFile(const QString& folder, const QString& extension)
{
    const QStringList files = entriesWithExtension(folder, extension);
    // Zero matches and two matches both fail, for example a folder holding dev.p12 and dist.p12.
    if (files.size() != 1)
        throw SigningCertificateInstallerError(QStringLiteral("证书目录中需要且仅允许存在 1 个 .") + extension
                                               + QStringLiteral(" 文件"));
    return files.first();
}

QString SigningCertificateInstaller::keychainPath(const QString& homeDir)
{
    // Appended directly to homeDir, so homeDir is expected to have no trailing slash.
    return homeDir + QStringLiteral("/Library/Keychains/login.keychain-db");
}

bool SigningCertificateInstaller::install(const QString& folder, Logger& logger)
{
    // nullopt selects the login keychain and the time-limited grant without a password.
    return install(folder, logger, std::nullopt);
}

bool SigningCertificateInstaller::install(const QString& folder, Logger& logger, const KeychainTarget& target)
{
    return install(folder, logger, std::optional<KeychainTarget>(target));
}

bool SigningCertificateInstaller::install(const QString& folder, Logger& logger, const std::optional<KeychainTarget>& target)
{
    // Both files are located before anything is read or logged, so a folder without its .txt fails
    // before any keychain is touched.
    const QString p12 = requireSingleFile(folder, QStringLiteral("p12"));
    const QString txt = requireSingleFile(folder, QStringLiteral("txt"));

    QFile passwordFile(txt);
    if (!passwordFile.open(QIODevice::ReadOnly))
        throw SystemError(passwordFile.errorString() + QStringLiteral("：") + txt);
    // A password file is a few bytes; anything far larger is not one.
    const QByteArray bytes = passwordFile.read(64 * 1024);
    // The read buffer is decoded in one go. An invalid byte only sets hasError, which is checked
    // after decoding, and trimming removes the line feed an editor usually adds.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString password = QString(decoder.decode(bytes)).trimmed();
    if (decoder.hasError())
        throw SigningCertificateInstallerError(QStringLiteral("证书密码文件不是 UTF-8 文本"));
    // A file that holds only whitespace also counts as empty once trimmed.
    if (password.isEmpty())
        throw SigningCertificateInstallerError(QStringLiteral("证书密码文件为空"));

    // With a target, the import goes to the target's path; otherwise it goes to the login keychain
    // under the configured home directory.
    const QString keychain = target ? target->path : keychainPath(Settings::current().homeDir);
    const QString security = securityTool();
    // Built once and used by both the import and the grant without a password.
    const QMap<QString, QString> environment = englishEnvironment();

    logger.info(QStringLiteral("检测到本机未安装签名证书，即将自动安装"), kIdentityStage);
    logger.info(QStringLiteral("开始导入证书：") + QFileInfo(p12).fileName(), kIdentityStage);
    if (target)
        logger.info(QStringLiteral("目标钥匙串：") + keychain, kIdentityStage);

    try {
        // Each `-T` names a tool that may use the imported key. The runner's ShellError on failure
        // is caught just below.
        ScriptRunner::runShell({security, QStringLiteral("import"), p12, QStringLiteral("-k"), keychain,
                                QStringLiteral("-P"), password, QStringLiteral("-T"), QStringLiteral("/usr/bin/codesign"),
                                QStringLiteral("-T"), QStringLiteral("/usr/bin/security")},
                               std::nullopt, environment);
    } catch (const ShellError& error) {
        // The keychain refuses an identity it already holds ("security: SecKeychainItemImport: The
        // specified item already exists in the keychain.", exit 1): the certificate is installed.
        if (!isAlreadyInKeychain(error))
            throw;
        // A duplicate counts as installed and the grant below still runs, so installing again on
        // the same keychain can still obtain access.
        logger.info(QStringLiteral("钥匙串中已有该证书，按已安装处理：") + QFileInfo(p12).fileName(), kIdentityStage);
    }

    // Granting the tools access without prompts needs the keychain password when none is given;
    // headless, `security` then waits for it, so it gets a short, fixed time.
    bool granted = false;
    if (target) {
        // With the keychain's password the grant asks nothing: it is waited for to its end.
        const keychain::SecurityRun run = keychain::runWithSecret(
            {QStringLiteral("set-key-partition-list"), QStringLiteral("-S"), QStringLiteral("apple-tool:,apple:"),
             QStringLiteral("-s"), QStringLiteral("-k"), target->password, keychain});
        // Only exit status 0 counts as granted. A start failure throws CiKeychainError out of
        // install instead.
        granted = run.exitCode == 0;
    } else {
        // Run with QProcess directly, rather than through the runner, so that it can be stopped
        // once kPartitionListTimeoutMs has passed.
        QProcess process;
        QProcessEnvironment env;
        for (auto it = environment.constBegin(); it != environment.constEnd(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.setProgram(security);
        process.setArguments({QStringLiteral("set-key-partition-list"), QStringLiteral("-S"),
                              QStringLiteral("apple-tool:,apple:"), QStringLiteral("-s"), keychain});
        // The output is merged but never read; only the exit status matters.
        process.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        process.start();
        // Starting the process may take up to the same 3000 ms limit as the whole grant.
        if (process.waitForStarted(kPartitionListTimeoutMs)) {
            // Standard input is closed at once, so nothing is ever sent to the process as a
            // password.
            process.closeWriteChannel();
            // Polls in 100 ms steps until the process ends or the clock, started before the
            // launch, passes the limit. A start that took 500 ms leaves about 2500 ms.
            while (process.state() != QProcess::NotRunning && clock.elapsed() < kPartitionListTimeoutMs)
                process.waitForFinished(100);
            if (process.state() != QProcess::NotRunning) {
                // Still running at the deadline: the process is killed and granted stays false.
                process.kill();
                process.waitForFinished(1000);
            } else {
                // A crash gives CrashExit and counts as not granted, whatever the exit code.
                granted = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
            }
        } else if (process.state() != QProcess::NotRunning) {
            // A start that timed out may still be under way, so the process is killed and does not
            // outlive the QProcess object.
            process.kill();
            process.waitForFinished(1000);
        }
    }

    // A failed grant is only logged. install still ends normally and returns false, leaving the
    // decision to the caller.
    logger.info(granted ? QStringLiteral("已完成钥匙串访问授权")
                        : QStringLiteral("钥匙串访问授权未完全自动完成，后续如系统弹出授权提示请允许"),
                kIdentityStage);
    logger.info(QStringLiteral("签名证书安装完成"), kIdentityStage);
    return granted;
}

} // namespace corvane
