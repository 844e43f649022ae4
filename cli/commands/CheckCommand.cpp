#include "SigningCliSupport.h"

#include "cli/CliCommand.h"
#include "cocos/CocosImportCheck.h"
#include "ipa/IPAExportStructureCheck.h"
#include "project/ProjectStructureCheck.h"

namespace corvane::cli {

namespace {

// `check DIR`: the template project structure check, one check line per output line.
// `check --cocos DIR`: the Cocos import pre-flight check.
// `check --ipa [--adhoc] [--appstore] [--signing-dir DIR] [--downloaded] [--scheme S] DIR`: the IPA
// export pre-flight check (no export type flag means no export type chosen).
class CheckCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("check"); }
    QString synopsis() const override
    {
        return QStringLiteral("check [--cocos | --ipa [--adhoc] [--appstore] [--signing-dir DIR] [--downloaded] [--scheme S]] DIR");
    }
    QString summary() const override
    {
        return QStringLiteral("run the template project structure check (--cocos: the Cocos import pre-flight check; "
                              "--ipa: the IPA export pre-flight check); exit 0 when valid, 1 when not");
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
        parser.addOptions({cocos, ipa, signing::adHocOption(), signing::appStoreOption(), signingDir, downloaded,
                           signing::schemeOption()});
        if (!signing::parse(parser, name(), arguments) || parser.positionalArguments().size() != 1
            || parser.positionalArguments().first().isEmpty())
            return usageError(io);
        const bool ipaOnlyOptions = parser.isSet(QStringLiteral("adhoc")) || parser.isSet(QStringLiteral("appstore"))
                                    || parser.isSet(signingDir) || parser.isSet(downloaded)
                                    || parser.isSet(QStringLiteral("scheme"));
        if ((parser.isSet(cocos) && parser.isSet(ipa)) || (ipaOnlyOptions && !parser.isSet(ipa)))
            return usageError(io);
        const QString root = parser.positionalArguments().first();

        QStringList messages;
        bool valid = false;
        if (parser.isSet(ipa)) {
            std::optional<QString> folder;
            if (parser.isSet(signingDir))
                folder = parser.value(signingDir);
            std::optional<QString> scheme;
            if (parser.isSet(QStringLiteral("scheme")))
                scheme = parser.value(QStringLiteral("scheme"));
            const IPAExportStructureCheckResult result = checkIPAExportStructure(
                root, folder, signing::chosenMethods(parser), parser.isSet(downloaded), scheme);
            messages = result.messages;
            valid = result.isValid;
        } else {
            const ProjectStructureCheckResult result =
                parser.isSet(cocos) ? checkCocosImport(root) : ProjectStructureCheck::check(root);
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
