#include "SigningCliSupport.h"

#include "cli/CliJobSupport.h"
#include "core/Logger.h"
#include "ipa/CodeSignIdentity.h"

namespace corvane::cli {

namespace {

// `install-certificate [--keychain PATH --keychain-password-env VAR] DIR`: imports the signing
// folder's .p12 into the login keychain, or into a build machine's own keychain (created when
// missing, unlocked, and kept with its place first in the search list: installing is the point),
// printing the installation's log lines. Exit 0 whether or not keychain access was granted without
// prompts (the line before "签名证书安装完成" says which).
class InstallCertificateCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("install-certificate"); }
    QString synopsis() const override
    {
        return QStringLiteral("install-certificate [--keychain PATH --keychain-password-env VAR] DIR");
    }
    QString summary() const override
    {
        return QStringLiteral("install a signing folder's .p12 (password in its .txt) into the login keychain");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        parser.addOptions({signing::keychainOption(), signing::keychainPasswordEnvOption()});
        if (!signing::parse(parser, name(), arguments) || pathArguments(parser).size() != 1
            || pathArguments(parser).first().isEmpty())
            return usageError(io);
        std::optional<KeychainTarget> target;
        QString problem;
        bool usage = false;
        if (!signing::keychainTarget(parser, &target, &problem, &usage)) {
            if (usage)
                return usageError(io);
            io.err << problem << Qt::endl;
            return 1;
        }
        Logger logger;
        LogPrinter printer(logger, io.out, io.stdoutIsTerminal);
        try {
            if (target) {
                const auto session = CiKeychainSession::open(*target, /*keep=*/true, &logger);
                SigningCertificateInstaller::install(pathArguments(parser).first(), logger, *target);
                // Kept in the search list as well: the identity is there for the steps that follow.
                session->release();
            } else {
                SigningCertificateInstaller::install(pathArguments(parser).first(), logger);
            }
        } catch (...) {
            logger.sync();
            printer.finish();
            return signing::fail(io, std::current_exception());
        }
        logger.sync();
        printer.finish();
        io.out.flush();
        return 0;
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::InstallCertificateCommand;
CORVANE_REGISTER_COMMAND(InstallCertificateCommand)
