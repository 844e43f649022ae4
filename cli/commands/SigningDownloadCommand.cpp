#include "SigningCliSupport.h"

#include "ipa/SigningMaterialDownloadService.h"
#include "project/Project.h"
#include "project/XcodeProjectParser.h"

namespace corvane::cli {

namespace {

// `signing-download [--adhoc] [--appstore] [--scheme S] DIR`: fetches the project's signing
// materials as the IPA page does (the other export type prepared too, both without a flag) and
// prints where they are. The folder is the caller's to remove.
class SigningDownloadCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("signing-download"); }
    QString synopsis() const override { return QStringLiteral("signing-download [--adhoc] [--appstore] [--scheme S] DIR"); }
    QString summary() const override
    {
        return QStringLiteral("download and check the project's signing materials into a temporary folder");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        parser.addOptions({signing::adHocOption(), signing::appStoreOption(), signing::schemeOption()});
        if (!signing::parse(parser, name(), arguments) || pathArguments(parser).size() != 1
            || pathArguments(parser).first().isEmpty())
            return usageError(io);
        const QString root = pathArguments(parser).first();
        QList<ExportMethod> methods = signing::chosenMethods(parser);
        if (methods.isEmpty())
            methods = allExportMethods();
        std::optional<QString> scheme;
        if (parser.isSet(QStringLiteral("scheme")))
            scheme = parser.value(QStringLiteral("scheme"));

        try {
            const QString bundleID = XcodeProjectParser::readBundleIdentifier(root, scheme);
            const QString gameID = ProjectReader::read(root).iosGameId();
            const DownloadResult result = SigningMaterialDownloadService().download(bundleID, gameID, methods, true);
            io.out << "folder=" << result.folder << '\n';
            for (const ProvisionProfile& profile : result.profiles) {
                const ExportMethod method =
                    profile.profileType == ProvisionProfileType::adHoc ? ExportMethod::adHoc : ExportMethod::appStore;
                io.out << "profile=" << label(profile.profileType) << ' ' << profile.bundleID << ' ' << rawValue(method)
                       << ".mobileprovision\n";
            }
            for (auto it = result.unavailableMethods.constBegin(); it != result.unavailableMethods.constEnd(); ++it)
                io.out << "unavailable=" << rawValue(it.key()) << ": " << it.value() << '\n';
            io.out.flush();
            return 0;
        } catch (...) {
            return signing::fail(io, std::current_exception());
        }
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::SigningDownloadCommand;
CORVANE_REGISTER_COMMAND(SigningDownloadCommand)
