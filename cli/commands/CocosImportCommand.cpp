#include "backend/AnalyticsService.h"
#include "cli/CliCommand.h"
#include "cli/CliJobSupport.h"
#include "cocos/CocosEncryptionPageModel.h"
#include "core/ExecutionState.h"

#include <QEventLoop>

namespace corvane::cli {

namespace {

// `cocos-import DIR`: the Cocos encrypted-resources import without a window, driven through the
// page model (pre-flight check, import, verdict line, analytics); the log is printed as it is
// written.
class CocosImportCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("cocos-import"); }
    QString synopsis() const override { return QStringLiteral("cocos-import DIR"); }
    QString summary() const override
    {
        return QStringLiteral("import game_resources and the decryption library into an iOS Cocos project; exit 0 on success, 1 on failure");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        JobReport::addOptions(parser);
        if (!parseArguments(parser, arguments, 1))
            return usageError(io);
        const QStringList positional = pathArguments(parser);

        JobReport report(name(), parser, io);
        AnalyticsService analytics;
        CocosEncryptionPageModel page(ExecutionState::shared(), analytics);
        LogPrinter printer(page.logger(), report.logStream(), report.logIsTerminal());
        if (!report.begin(positional.first(), CocosEncryptionPageModel::jobName()))
            return report.finish(&printer, &page.logger(), false);

        // The page checks in the background; without a window there is nobody to fix the folder
        // while we wait, so the first result decides.
        QEventLoop checkLoop;
        QObject::connect(&page, &CocosEncryptionPageModel::structureResultChanged, &checkLoop, &QEventLoop::quit);
        page.chooseFolder(positional.first());
        if (!page.structureResult())
            checkLoop.exec();
        if (!page.canStart()) {
            report.setError(page.structureResult()->messages.join(QLatin1Char('\n')));
            reportNotStartable(page.structureResult()->messages, io.err);
            return report.finish(&printer, &page.logger(), false);
        }
        report.watchProject();
        const bool succeeded = runPageJob(page, &CocosEncryptionPageModel::finished, [&] { return page.start(); });
        return report.finish(&printer, &page.logger(), succeeded);
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::CocosImportCommand;
CORVANE_REGISTER_COMMAND(CocosImportCommand)
