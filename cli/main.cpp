#include "cli/CliCommand.h"
#include "core/WorkerThreads.h"

#include "CorvaneVersion.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace corvane::cli {

namespace {
std::vector<std::unique_ptr<CliCommand>>& registry()
{
    static std::vector<std::unique_ptr<CliCommand>> list;
    return list;
}
} // namespace

bool registerCommand(std::unique_ptr<CliCommand> command)
{
    registry().push_back(std::move(command));
    return true;
}

const std::vector<std::unique_ptr<CliCommand>>& commands()
{
    auto& list = registry();
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->name() < b->name(); });
    return list;
}

} // namespace corvane::cli

using namespace corvane::cli;

static void printHelp(QTextStream& stream)
{
    stream << "Corvane command-line tool: the template project jobs without a window.\n\n"
           << "usage: corvane-cli COMMAND [ARGS]\n\ncommands:\n";
    for (const auto& command : commands())
        stream << "  " << command->synopsis().leftJustified(34) << ' ' << command->summary() << '\n';
    stream << "  " << QStringLiteral("--help").leftJustified(34) << ' ' << "show this text\n";
    stream << "  " << QStringLiteral("--version").leftJustified(34) << ' ' << "show the version and build number\n";
    stream.flush();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(corvane::kShortVersion));
    QTextStream out(stdout);
    QTextStream err(stderr);
    CliIo io{out, err, bool(isatty(STDIN_FILENO)), bool(isatty(STDOUT_FILENO))};

    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        printHelp(err);
        return CliCommand::kUsageError;
    }
    const QString name = args.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        printHelp(out);
        return 0;
    }
    if (name == QLatin1String("--version")) {
        // Same numbers as the window's label "v<version> (<build>)".
        out << "corvane-cli " << corvane::kShortVersion << " (" << corvane::kBuildNumber << ")\n";
        out.flush();
        return 0;
    }
    for (const auto& command : commands()) {
        if (command->name() == name) {
            const int status = command->execute(args, io);
            out.flush();
            err.flush();
            // A page model's background task may still run (an automatic download the command no
            // longer needs): it must end before the process tears its statics down.
            return corvane::WorkerThreads::finish(status, 10000);
        }
    }
    err << "corvane-cli: unknown command '" << name << "'\n";
    printHelp(err);
    return CliCommand::kUsageError;
}
