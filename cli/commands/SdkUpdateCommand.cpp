#include "backend/AnalyticsService.h"
#include "cli/CliCommand.h"
#include "cli/CliJobSupport.h"
#include "core/ExecutionState.h"
#include "template/SdkUpdatePageModel.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>


namespace corvane::cli {

namespace {

// `sdk-update [--yes] DIR`: the SDK template update without a window, through the same page model.
// The engine version question is asked on a terminal; --yes answers "继续执行"; without a terminal
// and without --yes the job stops as "终止" would.
// `sdk-update --dry-run [--json] DIR`: the preview; prints what the update would change and changes
// nothing. With --json the result is one JSON document on stdout and the log goes to stderr.
class SdkUpdateCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("sdk-update"); }
    QString synopsis() const override { return QStringLiteral("sdk-update [--yes] [--dry-run] [--json] [--log FILE] DIR"); }
    QString summary() const override
    {
        return QStringLiteral("update the project to the latest SDK template (--dry-run: only show what would change); "
                              "exit 0 on success or when already current");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        const QCommandLineOption yesOption({QStringLiteral("y"), QStringLiteral("yes")}, QStringLiteral("answer \"继续执行\""));
        const QCommandLineOption dryRunOption(QStringLiteral("dry-run"), QStringLiteral("preview, change nothing"));
        parser.addOptions({yesOption, dryRunOption});
        JobReport::addOptions(parser);
        if (!parseArguments(parser, arguments, 1))
            return usageError(io);
        const bool yes = parser.isSet(yesOption);
        const bool dryRun = parser.isSet(dryRunOption);
        const bool json = parser.isSet(QStringLiteral("json"));
        const QStringList positional = pathArguments(parser);
        if (dryRun)
            return preview(positional.first(), json, io);

        JobReport report(name(), parser, io);
        AnalyticsService analytics;
        SdkUpdatePageModel page(ExecutionState::shared(), analytics);
        LogPrinter printer(page.logger(), report.logStream(), report.logIsTerminal());
        // "终止" is the first button, so the fixed answer without a terminal stops the job.
        TerminalPrompt prompt(report.logStream(), io.stdinIsTerminal, yes ? 1 : -1);
        if (!report.begin(positional.first(), SdkUpdatePageModel::kJobName))
            return report.finish(&printer, &page.logger(), false);

        page.chooseFolder(positional.first());
        if (!page.canStart()) {
            report.setError(page.structureResult()->messages.join(QLatin1Char('\n')));
            reportNotStartable(page.structureResult()->messages, io.err);
            return report.finish(&printer, &page.logger(), false);
        }
        report.watchProject();

        QObject::connect(&page, &SdkUpdatePageModel::engineVersionMismatchChanged, &page, [&] {
            const auto& confirmation = page.engineVersionMismatchConfirmation();
            if (!confirmation)
                return;
            // Asked from a queued call so that the page's signal handling is finished first.
            const QString text = confirmation->message();
            QMetaObject::invokeMethod(&page, [&, text] {
                printer.finish();
                const int choice = prompt.ask({QStringLiteral("引擎版本不一致"), text, {QStringLiteral("终止"), QStringLiteral("继续执行")}});
                page.answerEngineVersionMismatch(choice == 1);
            }, Qt::QueuedConnection);
        });
        QObject::connect(&page, &SdkUpdatePageModel::latestVersionAlertChanged, &page, [&] {
            if (const auto& message = page.latestVersionAlertMessage()) {
                printer.finish();
                prompt.notify(QStringLiteral("提示"), *message);
                page.dismissLatestVersionAlert();
            }
        });

        const bool succeeded = runPageJob(page, &SdkUpdatePageModel::jobFinished, [&] {
            page.start();
            return true;
        });
        if (page.lastBackup())
            report.setBackup(*page.lastBackup());
        return report.finish(&printer, &page.logger(), succeeded);
    }

private:
    static int preview(const QString& dir, bool json, CliIo& io)
    {
        AnalyticsService analytics;
        SdkUpdatePageModel page(ExecutionState::shared(), analytics);
        // With --json stdout carries the document alone.
        QTextStream& logOut = json ? io.err : io.out;
        LogPrinter printer(page.logger(), logOut, json ? false : io.stdoutIsTerminal);

        page.chooseFolder(dir);
        if (!page.canPreview())
            return reportNotStartable(page.structureResult()->messages, io.err);

        const bool succeeded = runPageJob(page, &SdkUpdatePageModel::previewFinished, [&] {
            page.startPreview();
            return true;
        });
        printer.finish();
        if (succeeded && page.preview()) {
            if (json)
                io.out << QJsonDocument(page.preview()->toJson()).toJson(QJsonDocument::Indented);
            else
                io.out << '\n' << page.preview()->text();
        } else if (succeeded && page.latestVersionAlertMessage()) {
            const QString message = *page.latestVersionAlertMessage();
            page.dismissLatestVersionAlert();
            if (json) {
                QJsonObject object;
                object.insert(QStringLiteral("project"), QDir::cleanPath(QFileInfo(dir).absoluteFilePath()));
                object.insert(QStringLiteral("alreadyLatest"), true);
                object.insert(QStringLiteral("message"), message);
                io.out << QJsonDocument(object).toJson(QJsonDocument::Indented);
            } else {
                io.out << '\n' << message << '\n';
            }
        }
        io.out.flush();
        return finishJobCommand(printer, succeeded);
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::SdkUpdateCommand;
CORVANE_REGISTER_COMMAND(SdkUpdateCommand)
