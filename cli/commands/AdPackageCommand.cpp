/*
 * Reads the project's identity from DIR, downloads its ad configuration package by that identity's
 * two ids and writes it to OUT, with no lock, log or JSON report. Any Error along the way is
 * printed on standard error and gives exit status 1.
 */
#include "adconfig/AdConfigPackageService.h"
#include "cli/CliCommand.h"
#include "core/Error.h"
#include "project/Project.h"

#include <QSaveFile>

namespace corvane::cli {

namespace {

// `ad-package DIR OUT`: downloads the project's ad configuration package to OUT. OUT appears
// complete or not at all.
class AdPackageCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("ad-package"); }
    QString synopsis() const override { return QStringLiteral("ad-package DIR OUT"); }
    QString summary() const override { return QStringLiteral("download the project's ad configuration package"); }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        if (!parseArguments(parser, arguments, 2))
            return usageError(io);
        try {
            const ProjectIdentity identity = ProjectReader::read(pathArguments(parser).at(0)).identity();
            const QByteArray package = AdConfigPackageService().downloadPackage(identity.zeqId, identity.dlBuildId);
            // QSaveFile writes to a temporary file and replaces OUT only on commit; a failed open,
            // a short write or a failed commit throws instead, and the uncommitted temporary is
            // discarded.
            QSaveFile file(pathArguments(parser).at(1));
            if (!file.open(QIODevice::WriteOnly) || file.write(package) != package.size() || !file.commit())
                throw SystemError(file.errorString());
            return 0;
        } catch (const Error& error) {
            io.err << error.description() << '\n';
            io.err.flush();
            return 1;
        }
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::AdPackageCommand;
CORVANE_REGISTER_COMMAND(AdPackageCommand)
