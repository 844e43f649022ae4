#include "SigningCliSupport.h"

#include "android/AndroidExportCheck.h"
#include "cli/CliCommand.h"
#include "cocos/CocosImportCheck.h"
#include "ipa/IPAExportStructureCheck.h"
#include "project/Project.h"

namespace corvane::cli {

namespace {

// `check DIR`: the template project structure check, one check line per output line.
// `check --cocos DIR`: the Cocos import pre-flight check.
// `check --ipa [--adhoc] [--appstore] [--signing-dir DIR] [--downloaded] [--scheme S] DIR`: the IPA
// export pre-flight check (no export type flag means no export type chosen).
// `check --android [--apk] [--aab] DIR`: the APK/AAB export pre-flight check (likewise).
class CheckCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("check"); }
    QString synopsis() const override
    {
        return QStringLiteral("check [--cocos | --ipa [--adhoc] [--appstore] [--signing-dir DIR] [--downloaded] [--scheme S] "
                              "| --android [--apk] [--aab]] DIR");
    }
    QString summary() const override
    {
        return QStringLiteral("run the template project structure check (--cocos: the Cocos import pre-flight check; "
                              "--ipa: the IPA export pre-flight check; --android: the APK/AAB export pre-flight check); "
                              "exit 0 when valid, 1 when not");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        const QCommandLineOption cocos(QStringLiteral("cocos"), QStringLiteral("Cocos import pre-flight check"));
        const QCommandLineOption ipa(QStringLiteral("ipa"), QStringLiteral("IPA export pre-flight check"));
        const QCommandLineOption signingDir(QStringLiteral("signing-dir"), QStringLiteral("the signing folder"),
                                            QStringLiteral("DIR"));
        const QCommandLineOption downloaded(QStringLiteral("downloaded"),
                                            QStringLiteral("the signing folder was downloaded automatically"));
        const QCommandLineOption android(QStringLiteral("android"), QStringLiteral("APK/AAB export pre-flight check"));
        const QCommandLineOption apk(QStringLiteral("apk"), QStringLiteral("APK chosen"));
        const QCommandLineOption aab(QStringLiteral("aab"), QStringLiteral("AAB chosen"));
        parser.addOptions({cocos, ipa, signing::adHocOption(), signing::appStoreOption(), signingDir, downloaded,
                           signing::schemeOption(), android, apk, aab});
        if (!signing::parse(parser, name(), arguments) || pathArguments(parser).size() != 1
            || pathArguments(parser).first().isEmpty())
            return usageError(io);
        const bool ipaOnlyOptions = parser.isSet(QStringLiteral("adhoc")) || parser.isSet(QStringLiteral("appstore"))
                                    || parser.isSet(signingDir) || parser.isSet(downloaded)
                                    || parser.isSet(QStringLiteral("scheme"));
        const bool androidOnlyOptions = parser.isSet(apk) || parser.isSet(aab);
        // One check kind at a time; the type flags belong to their own check.
        if (int(parser.isSet(cocos)) + int(parser.isSet(ipa)) + int(parser.isSet(android)) > 1
            || (ipaOnlyOptions && !parser.isSet(ipa)) || (androidOnlyOptions && !parser.isSet(android)))
            return usageError(io);
        const QString root = pathArguments(parser).first();
        const Project project = ProjectReader::read(root);

        QStringList messages;
        bool valid = false;
        if (parser.isSet(ipa)) {
            std::optional<QString> folder;
            if (parser.isSet(signingDir))
                folder = pathValue(parser, signingDir);
            std::optional<QString> scheme;
            if (parser.isSet(QStringLiteral("scheme")))
                scheme = parser.value(QStringLiteral("scheme"));
            const IPAExportStructureCheckResult result = checkIPAExportStructure(
                project, folder, signing::chosenMethods(parser), parser.isSet(downloaded), scheme);
            messages = result.messages;
            valid = result.isValid;
        } else if (parser.isSet(android)) {
            // Like the page: the types are what the user ticked, so no flag means no type.
            const AndroidExportStructureCheckResult result = checkAndroidExportStructure(project, parser.isSet(aab), parser.isSet(apk));
            messages = result.messages;
            valid = result.isValid;
        } else {
            const ProjectStructureCheckResult result =
                parser.isSet(cocos) ? checkCocosImport(project) : project.structure;
            messages = result.messages;
            valid = result.isValid;
        }
        for (const QString& line : messages)
            io.out << line << '\n';
        io.out.flush();
        return valid ? 0 : 1;
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::CheckCommand;
CORVANE_REGISTER_COMMAND(CheckCommand)
