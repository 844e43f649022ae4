#include "SigningCliSupport.h"

#include "cli/CliJobSupport.h"
#include "core/Logger.h"
#include "ipa/CodeSignIdentity.h"

namespace corvane::cli {

namespace {

// `install-certificate DIR`: imports the signing folder's .p12 into the login keychain, printing
// the installation's log lines. Exit 0 whether or not keychain access was granted without
// prompts (the line before "签名证书安装完成" says which).
class InstallCertificateCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("install-certificate"); }
    QString synopsis() const override { return QStringLiteral("install-certificate DIR"); }
    QString summary() const override
    {
        return QStringLiteral("install a signing folder's .p12 (password in its .txt) into the login keychain");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        if (!signing::parse(parser, name(), arguments) || pathArguments(parser).size() != 1
            || pathArguments(parser).first().isEmpty())
            return usageError(io);
        Logger logger;
        LogPrinter printer(logger, io.out, io.stdoutIsTerminal);
        try {
            SigningCertificateInstaller::install(pathArguments(parser).first(), logger);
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
