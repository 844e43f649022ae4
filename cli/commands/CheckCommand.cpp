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
    QString synopsis() const override { return QStringLiteral("check [--cocos] DIR"); }
    QString summary() const override
    {
        return QStringLiteral("run the template project structure check (--cocos: the Cocos import pre-flight check); "
                              "exit 0 when valid, 1 when not");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QStringList positional;
        bool cocos = false;
        for (const QString& argument : arguments) {
            if (argument == QLatin1String("--"))
                continue;
            if (argument == QLatin1String("--cocos")) {
                cocos = true;
                continue;
            }
            if (argument.startsWith(QLatin1String("--")))
                return usageError(io);
            positional.append(argument);
        }
        if (positional.size() != 1 || positional.first().isEmpty())
            return usageError(io);

        const ProjectStructureCheckResult result =
            cocos ? checkCocosImport(positional.first()) : ProjectStructureCheck::check(positional.first());
        for (const QString& line : result.messages)
            io.out << line << '\n';
        io.out.flush();
        return result.isValid ? 0 : 1;
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::CheckCommand;
CORVANE_REGISTER_COMMAND(CheckCommand)
