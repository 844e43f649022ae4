#include "android/AndroidExportCheck.h"
#include "cli/CliCommand.h"
#include "cocos/CocosImportCheck.h"
#include "project/ProjectStructureCheck.h"

namespace corvane::cli {

namespace {

// `check DIR`: the template project structure check, one check line per output line.
// Options are collected before the folder so that further check kinds can be added as flags.
class CheckCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("check"); }
    QString synopsis() const override { return QStringLiteral("check [--cocos | --android [--apk] [--aab]] DIR"); }
    QString summary() const override
    {
        return QStringLiteral("run the template project structure check (--cocos: the Cocos import pre-flight check; "
                              "--android: the APK/AAB export pre-flight check for the chosen types); "
                              "exit 0 when valid, 1 when not");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QStringList positional;
        bool cocos = false;
        bool android = false;
        bool apk = false;
        bool aab = false;
        for (const QString& argument : arguments) {
            if (argument == QLatin1String("--"))
                continue;
            if (argument == QLatin1String("--cocos")) {
                cocos = true;
                continue;
            }
            if (argument == QLatin1String("--android")) {
                android = true;
                continue;
            }
            if (argument == QLatin1String("--apk") || argument == QLatin1String("--aab")) {
                (argument == QLatin1String("--apk") ? apk : aab) = true;
                continue;
            }
            if (argument.startsWith(QLatin1String("--")))
                return usageError(io);
            positional.append(argument);
        }
        if (positional.size() != 1 || positional.first().isEmpty())
            return usageError(io);
        // The type flags belong to the Android check only; one check kind at a time.
        if ((cocos && android) || ((apk || aab) && !android))
            return usageError(io);

        bool valid = false;
        QStringList lines;
        if (android) {
            // Like the page: the types are what the user ticked, so no flag means no type.
            const AndroidExportStructureCheckResult result = checkAndroidExportStructure(positional.first(), aab, apk);
            valid = result.isValid;
            lines = result.messages;
        } else {
            const ProjectStructureCheckResult result =
                cocos ? checkCocosImport(positional.first()) : ProjectStructureCheck::check(positional.first());
            valid = result.isValid;
            lines = result.messages;
        }
        for (const QString& line : std::as_const(lines))
            io.out << line << '\n';
        io.out.flush();
        return valid ? 0 : 1;
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::CheckCommand;
CORVANE_REGISTER_COMMAND(CheckCommand)
