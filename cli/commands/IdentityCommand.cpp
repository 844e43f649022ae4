#include "cli/CliCommand.h"
#include "core/Error.h"
#include "project/Project.h"

namespace corvane::cli {

namespace {

// `identity DIR`: the game id and build id the backend knows the project by.
class IdentityCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("identity"); }
    QString synopsis() const override { return QStringLiteral("identity DIR"); }
    QString summary() const override { return QStringLiteral("print the project's zeqId and DL_Build_ID"); }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        if (!parseArguments(parser, arguments, 1))
            return usageError(io);
        const QString folder = pathArguments(parser).first();
        try {
            const ProjectIdentity identity = ProjectReader::read(folder).identity();
            io.out << "zeqId=" << identity.zeqId << '\n' << "dlBuildId=" << identity.dlBuildId << '\n';
            io.out.flush();
            return 0;
        } catch (const Error& error) {
            io.err << error.description() << '\n';
            io.err.flush();
            return 1;
        }
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::IdentityCommand;
CORVANE_REGISTER_COMMAND(IdentityCommand)
