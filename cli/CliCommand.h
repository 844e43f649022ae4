#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <memory>
#include <vector>

namespace corvane::cli {

struct CliIo {
    QTextStream& out;
    QTextStream& err;
    bool stdinIsTerminal = false;
    bool stdoutIsTerminal = false;
};

// One `corvane-cli` command. execute() returns the process exit status; a wrong call returns
// kUsageError after printing its usage on `io.err`.
class CliCommand {
public:
    static constexpr int kUsageError = 2;

    virtual ~CliCommand() = default;
    virtual QString name() const = 0;
    virtual QString synopsis() const = 0;  // e.g. "check [--cocos] DIR"
    virtual QString summary() const = 0;   // one line for --help
    virtual int execute(const QStringList& arguments, CliIo& io) = 0;

protected:
    int usageError(CliIo& io) const
    {
        io.err << "usage: corvane-cli " << synopsis() << Qt::endl;
        return kUsageError;
    }

    // Parses `arguments` (without the command name) with the options already added to `parser`.
    // False on an unknown option, a missing option value, or a number of positional arguments
    // other than `positionalCount` (an empty one counts as wrong).
    bool parseArguments(QCommandLineParser& parser, const QStringList& arguments, int positionalCount) const
    {
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        if (!parser.parse(QStringList{name()} + arguments))
            return false;
        const QStringList positional = parser.positionalArguments();
        if (positional.size() != positionalCount)
            return false;
        for (const QString& argument : positional)
            if (argument.isEmpty())
                return false;
        return true;
    }

    // Every positional argument of every command names a folder or a file. They are made absolute
    // against the folder the command was started in before anything uses them: the jobs hand them
    // to programs that run in other working folders (xcodebuild, the Gradle wrapper, the scripts),
    // where a relative path names something else or nothing. Commands read their paths only here.
    static QStringList pathArguments(const QCommandLineParser& parser)
    {
        QStringList paths = parser.positionalArguments();
        for (QString& path : paths)
            path = absolutePath(path);
        return paths;
    }

    // The value of an option that names a folder or a file, absolute as above.
    static QString pathValue(const QCommandLineParser& parser, const QCommandLineOption& option)
    {
        return absolutePath(parser.value(option));
    }

public:
    static QString absolutePathOf(const QString& path) { return absolutePath(path); }

protected:
    // Absolute and clean ("ws/Game/", "." and "../Game" name the folder, not an empty last part);
    // an empty argument stays empty so that the usage checks still refuse it.
    static QString absolutePath(const QString& path)
    {
        return path.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    }
};

bool registerCommand(std::unique_ptr<CliCommand> command);
const std::vector<std::unique_ptr<CliCommand>>& commands();

} // namespace corvane::cli

#define CORVANE_CLI_CONCAT_(a, b) a##b
#define CORVANE_CLI_CONCAT(a, b) CORVANE_CLI_CONCAT_(a, b)
#define CORVANE_REGISTER_COMMAND(Class)                                                                      \
    namespace {                                                                                              \
    [[maybe_unused]] const bool CORVANE_CLI_CONCAT(registered_, Class) =                                     \
        ::corvane::cli::registerCommand(std::make_unique<Class>());                                          \
    }
