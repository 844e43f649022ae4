/*
 * Parses one folder argument plus the report options, takes the project lock, selects the folder
 * on the page model and, when its check allows, runs the job and waits for it. Every path,
 * including a refused lock or a failed check, ends in JobReport::finish, which sets the exit
 * status.
 */
#include "adconfig/AdConfigPageModel.h"
#include "backend/AnalyticsService.h"
#include "cli/CliCommand.h"
#include "cli/CliJobSupport.h"
#include "core/ExecutionState.h"


namespace corvane::cli {

namespace {

// `ad-config DIR`: the ad configuration update job without a window, driven through the same
// page model; the log is printed as it is written.
class AdConfigCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("ad-config"); }
    QString synopsis() const override { return QStringLiteral("ad-config [--json] [--log FILE] DIR"); }
    QString summary() const override { return QStringLiteral("update the project's ad configuration; exit 0 on success, 1 on failure"); }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        JobReport::addOptions(parser);
        if (!parseArguments(parser, arguments, 1))
            return usageError(io);
        const QString folder = pathArguments(parser).first();

        JobReport report(name(), parser, io);
        AnalyticsService analytics;
        AdConfigPageModel page(ExecutionState::shared(), analytics);
        LogPrinter printer(page.logger(), report.logStream(), report.logIsTerminal());
        // The lock comes before chooseFolder; on refusal finish prints the lock error and returns
        // 1.
        if (!report.begin(folder, AdConfigPageModel::kJobName))
            return report.finish(&printer, &page.logger(), false);
        page.chooseFolder(folder);
        if (!page.canStart()) {
            // The check's messages become the JSON error and are also printed on standard error.
            report.setError(page.structureResult()->messages.join(QLatin1Char('\n')));
            reportNotStartable(page.structureResult()->messages, io.err);
            return report.finish(&printer, &page.logger(), false);
        }
        // Watching starts only once the check passes, so the snapshot shows the project just
        // before the job.
        report.watchProject();
        // The lambda always returns true, so the command always waits for jobFinished.
        const bool succeeded = runPageJob(page, &AdConfigPageModel::jobFinished, [&] {
            page.start();
            return true;
        });
        return report.finish(&printer, &page.logger(), succeeded);
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::AdConfigCommand;
CORVANE_REGISTER_COMMAND(AdConfigCommand)
