#include "SigningCliSupport.h"

#include "core/Error.h"
#include "ipa/ProvisionProfile.h"

namespace corvane::cli {

namespace {

// `profile FILE`: what a provisioning profile says, and whether it can still sign.
class ProfileCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("profile"); }
    QString synopsis() const override { return QStringLiteral("profile FILE"); }
    QString summary() const override
    {
        return QStringLiteral("decode a .mobileprovision; exit 0 when it decodes and has not expired");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        if (!signing::parse(parser, name(), arguments) || pathArguments(parser).size() != 1
            || pathArguments(parser).first().isEmpty())
            return usageError(io);
        ProvisionProfile profile;
        try {
            profile = ProvisionProfileReader::loadProfile(pathArguments(parser).first());
        } catch (...) {
            return signing::fail(io, std::current_exception());
        }
        io.out << "uuid=" << profile.uuid << '\n'
               << "name=" << profile.name << '\n'
               << "teamID=" << profile.teamID << '\n'
               << "bundleID=" << profile.bundleID << '\n'
               << "type=" << label(profile.profileType) << '\n'
               << "certificate=" << rawValue(profile.certificateType) << '\n'
               << "expires=" << profile.formattedExpirationDate() << '\n';
        io.out.flush();
        try {
            profile.validateExpiration();
        } catch (...) {
            return signing::fail(io, std::current_exception());
        }
        return 0;
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::ProfileCommand;
CORVANE_REGISTER_COMMAND(ProfileCommand)
