#include "backend/AnalyticsService.h"
#include "cli/CliCommand.h"
#include "cli/CliJobSupport.h"
#include "core/ExecutionState.h"
#include "template/SdkUpdatePageModel.h"

#include <QDir>
#include <QFileInfo>

namespace corvane::cli {

namespace {

// `restore-backup [--yes] [--force] BACKUP DIR`: "撤销本次更新" without a window. Asks "确认" /
// "取消" on a terminal; --yes confirms; without a terminal and without --yes it stops as "取消"
// does. --force accepts a backup whose folder name is not "<project name>_backup_…".
class RestoreBackupCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("restore-backup"); }
    QString synopsis() const override { return QStringLiteral("restore-backup [--yes] [--force] BACKUP DIR"); }
    QString summary() const override
    {
        return QStringLiteral("put a backup made by sdk-update back in place of the project (the project is set aside, "
                              "never deleted); exit 0 restored, 1 refused, cancelled or failed");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        const QCommandLineOption yesOption({QStringLiteral("y"), QStringLiteral("yes")}, QStringLiteral("answer \"确认\""));
        const QCommandLineOption forceOption(QStringLiteral("force"), QStringLiteral("accept any backup folder name"));
        parser.addOptions({yesOption, forceOption});
        if (!parseArguments(parser, arguments, 2))
            return usageError(io);
        const bool yes = parser.isSet(yesOption);
        const bool force = parser.isSet(forceOption);
        const QStringList positional = pathArguments(parser);
        const QString backup = positional.at(0);
        const QString project = positional.at(1);

        AnalyticsService analytics;
        SdkUpdatePageModel page(ExecutionState::shared(), analytics);
        LogPrinter printer(page.logger(), io.out, io.stdoutIsTerminal);
        page.chooseFolder(project);

        // "取消" first: without a terminal and without --yes the answer is "取消".
        TerminalPrompt prompt(io.out, io.stdinIsTerminal, yes ? 1 : -1);
        const int choice = prompt.ask({QStringLiteral("撤销本次更新"),
                                       QStringLiteral("将用备份\n") + backup + QStringLiteral("\n替换当前工程\n") + project
                                           + QStringLiteral("\n当前工程会被移到旁边保留，不会删除。是否继续？"),
                                       {QStringLiteral("取消"), QStringLiteral("确认")}});
        if (choice != 1) {
            io.out << "已取消，工程未做任何修改\n";
            io.out.flush();
            return 1;
        }

        const bool succeeded = runPageJob(page, &SdkUpdatePageModel::restoreFinished, [&] {
            page.restoreBackup(backup, force);
            return true;
        });
        return finishJobCommand(printer, succeeded);
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::RestoreBackupCommand;
CORVANE_REGISTER_COMMAND(RestoreBackupCommand)
