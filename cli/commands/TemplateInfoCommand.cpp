#include "cli/CliCommand.h"
#include "core/Error.h"
#include "project/Project.h"
#include "template/ProjectTemplateService.h"

namespace corvane::cli {

namespace {

// `template-info DIR`: which template archive the backend has for the project.
class TemplateInfoCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("template-info"); }
    QString synopsis() const override { return QStringLiteral("template-info DIR"); }
    QString summary() const override { return QStringLiteral("ask the backend for the project's latest template"); }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        if (!parseArguments(parser, arguments, 1))
            return usageError(io);
        const QString folder = pathArguments(parser).first();
        try {
            const ProjectIdentity identity = ProjectReader::read(folder).identity();
            const TemplateDownloadInfo info = ProjectTemplateService().fetchLatestTemplate(identity.zeqId, identity.dlBuildId);
            io.out << "downloadURL=" << info.downloadURL.toString(QUrl::FullyEncoded) << '\n';
            if (info.engineVersion)
                io.out << "engineVersion=" << *info.engineVersion << '\n';
            io.out.flush();
            return 0;
        } catch (const ProjectTemplateServiceError& error) {
            // "Already current" is an answer, not a failure.
            if (error.kind() == ProjectTemplateServiceError::Kind::alreadyLatestVersion) {
                io.out << error.description() << '\n';
                io.out.flush();
                return 0;
            }
            return fail(io, error);
        } catch (const Error& error) {
            return fail(io, error);
        }
    }

private:
    static int fail(CliIo& io, const Error& error)
    {
        io.err << error.description() << '\n';
        io.err.flush();
        return 1;
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::TemplateInfoCommand;
CORVANE_REGISTER_COMMAND(TemplateInfoCommand)
