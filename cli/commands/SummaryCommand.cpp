#include "cli/CliCommand.h"
#include "project/Project.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace corvane::cli {

namespace {

// `summary DIR`: the best-effort project summary that analytics events carry, as JSON.
class SummaryCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("summary"); }
    QString synopsis() const override { return QStringLiteral("summary DIR"); }
    QString summary() const override
    {
        return QStringLiteral("print the project summary (zeqId, appName, bundleId) as JSON");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        if (!parseArguments(parser, arguments, 1))
            return usageError(io);
        const QString folder = pathArguments(parser).first();
        const ProjectSummary summary = ProjectReader::read(folder).summary;
        const QJsonObject object{
            {QStringLiteral("zeqId"), summary.zeqId},
            {QStringLiteral("appName"), summary.appName},
            {QStringLiteral("bundleId"), summary.bundleId},
        };
        io.out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
        io.out.flush();
        return 0;
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::SummaryCommand;
CORVANE_REGISTER_COMMAND(SummaryCommand)
