#include "SigningCliSupport.h"

#include "ipa/ManualSigningPreparation.h"

namespace corvane::cli {

namespace {

void printPlan(CliIo& io, const ManualSigningPreparation::Plan& plan)
{
    io.out << "current=" << plan.currentBundleID << '\n' << "proposed=" << plan.proposedBundleID << '\n';
    io.out.flush();
}

// `signing-plan --scheme S [--adhoc] [--appstore] [--apply] DIR SIGNING_DIR`: which bundle
// identifier a hand-picked signing folder requires; with --apply (the user's confirmation) it is
// written into the project and the fresh plan is printed after the first.
class SigningPlanCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("signing-plan"); }
    QString synopsis() const override
    {
        return QStringLiteral("signing-plan --scheme S [--adhoc] [--appstore] [--apply] DIR SIGNING_DIR");
    }
    QString summary() const override
    {
        return QStringLiteral("check a hand-picked signing folder against the project; --apply writes its bundle identifier");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        const QCommandLineOption apply(QStringLiteral("apply"), QStringLiteral("write the required bundle identifier"));
        parser.addOptions({signing::adHocOption(), signing::appStoreOption(), signing::schemeOption(), apply});
        if (!signing::parse(parser, name(), arguments) || pathArguments(parser).size() != 2
            || !parser.isSet(QStringLiteral("scheme")) || parser.value(QStringLiteral("scheme")).isEmpty())
            return usageError(io);
        const QStringList positional = pathArguments(parser);
        try {
            const ManualSigningPreparation::Plan plan = ManualSigningPreparation::makePlan(
                positional[0], positional[1], parser.value(QStringLiteral("scheme")), signing::chosenMethods(parser));
            printPlan(io, plan);
            if (parser.isSet(apply))
                printPlan(io, ManualSigningPreparation::applyPlan(plan));
            return 0;
        } catch (...) {
            return signing::fail(io, std::current_exception());
        }
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::SigningPlanCommand;
CORVANE_REGISTER_COMMAND(SigningPlanCommand)
