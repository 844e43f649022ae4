#pragma once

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
