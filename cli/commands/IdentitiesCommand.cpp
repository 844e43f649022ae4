#include "SigningCliSupport.h"

#include "ipa/CodeSignIdentity.h"

namespace corvane::cli {

namespace {

// `identities`: the keychain's code-signing identities, "<teamID>\t<name>" in listing order.
class IdentitiesCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("identities"); }
    QString synopsis() const override { return QStringLiteral("identities"); }
    QString summary() const override { return QStringLiteral("list the keychain's code-signing identities"); }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        if (!signing::parse(parser, name(), arguments) || !parser.positionalArguments().isEmpty())
            return usageError(io);
        try {
            for (const CodeSignIdentity& identity : listIdentities())
                io.out << identity.teamID << '\t' << identity.name << '\n';
            io.out.flush();
            return 0;
        } catch (...) {
            return signing::fail(io, std::current_exception());
        }
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::IdentitiesCommand;
CORVANE_REGISTER_COMMAND(IdentitiesCommand)
