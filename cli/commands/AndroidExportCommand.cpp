#include "android/AndroidExportPageModel.h"
#include "backend/AnalyticsService.h"
#include "cli/CliCommand.h"
#include "cli/CliJobSupport.h"
#include "core/ExecutionState.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QMutex>
#include <memory>

namespace corvane::cli {

namespace {

// `android-export [--apk] [--aab] [--version-name N] [--version-code C] DIR`: the APK / AAB export
// page's job without a window. The types and versions are set on the page model as a user would
// set them; no type flag keeps the page's default (APK), and versions default to the manifest's.
// The packages go to "AndroidExport" beside the project; nothing is revealed.
class AndroidExportCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("android-export"); }
    QString synopsis() const override
    {
        return QStringLiteral("android-export [--apk] [--aab] [--version-name N] [--version-code C] [--json] [--log FILE] DIR");
    }
    QString summary() const override
    {
        return QStringLiteral("build release APK and/or AAB packages of an Android project into AndroidExport beside it; "
                              "exit 0 on success, 1 on failure");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
        const QCommandLineOption apkOption(QStringLiteral("apk"));
        const QCommandLineOption aabOption(QStringLiteral("aab"));
        const QCommandLineOption nameOption(QStringLiteral("version-name"), QString(), QStringLiteral("N"));
        const QCommandLineOption codeOption(QStringLiteral("version-code"), QString(), QStringLiteral("C"));
        parser.addOptions({apkOption, aabOption, nameOption, codeOption});
        JobReport::addOptions(parser);
        if (!parser.parse(QStringList{name()} + arguments))
            return usageError(io);
        const QStringList positional = pathArguments(parser);
        if (positional.size() != 1 || positional.first().isEmpty())
            return usageError(io);

        JobReport report(name(), parser, io);
        AnalyticsService analytics;
        AndroidExportPageModel page(ExecutionState::shared(), analytics);
        LogPrinter printer(page.logger(), report.logStream(), report.logIsTerminal());
        if (!report.begin(positional.first(), AndroidExportPageModel::jobName()))
            return report.finish(&printer, &page.logger(), false);
        // The packages this run made, as the executor hands them to be shown (on its thread).
        auto packages = std::make_shared<QStringList>();
        auto packagesMutex = std::make_shared<QMutex>();
        page.setReveal([packages, packagesMutex](const QStringList& files, const QString&) {
            QMutexLocker locker(packagesMutex.get());
            *packages = files;
        });

        if (parser.isSet(apkOption) || parser.isSet(aabOption)) {
            page.setExportAPK(parser.isSet(apkOption));
            page.setExportAAB(parser.isSet(aabOption));
        }

        // The page checks in the background; without a window nobody fixes the folder while we
        // wait, so the first result decides.
        QEventLoop checkLoop;
        QObject::connect(&page, &AndroidExportPageModel::structureResultChanged, &checkLoop, [&] {
            if (page.structureResult())
                checkLoop.quit();
        });
        page.chooseFolder(positional.first());
        if (!page.structureResult())
            checkLoop.exec();

        if (parser.isSet(nameOption))
            page.setVersionName(parser.value(nameOption));
        if (parser.isSet(codeOption))
            page.setVersionCode(parser.value(codeOption));

        if (!page.canExport()) {
            QStringList lines = page.structureResult()->messages;
            if (page.versionName().isEmpty())
                lines << QStringLiteral("❌ versionName 为空：工程清单中没有，请用 --version-name 指定");
            if (page.versionCode().isEmpty())
                lines << QStringLiteral("❌ versionCode 为空：工程清单中没有，请用 --version-code 指定");
            report.setError(lines.join(QLatin1Char('\n')));
            reportNotStartable(lines, io.err);
            return report.finish(&printer, &page.logger(), false);
        }
        report.watchProject();
        const bool succeeded = runPageJob(page, &AndroidExportPageModel::finished, [&] { return page.start(); });
        {
            QMutexLocker locker(packagesMutex.get());
            for (const QString& file : std::as_const(*packages))
                report.addPackage(file);
        }
        return report.finish(&printer, &page.logger(), succeeded);
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::AndroidExportCommand;
CORVANE_REGISTER_COMMAND(AndroidExportCommand)
