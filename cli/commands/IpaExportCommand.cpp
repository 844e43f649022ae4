#include "backend/AnalyticsService.h"
#include "cli/CliCommand.h"
#include "cli/CliJobSupport.h"
#include "cli/commands/SigningCliSupport.h"
#include "ipa/CodeSignIdentity.h"
#include "core/ExecutionState.h"
#include "ipa/IPAExportPageModel.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

namespace corvane::cli {

namespace {

// `ipa-export --scheme S [--adhoc] [--appstore] [--signing-dir DIR] [--name N] [--version V]
// [--build B] [--yes] DIR`: the IPA export without a window, through the page model the window
// uses. Without --signing-dir the signing materials are downloaded as the page does; with it the
// folder is picked as "手动选择证书目录" picks it. A certificate install or a bundle identifier
// change is asked on a terminal (--yes accepts); refused, the command stops as "取消" does. The IPAs
// go to IPAOutput beside the project; nothing is revealed in a file manager.
//
// --keychain PATH --keychain-password-env VAR (build machines): signs from a keychain of its own
// instead of the login keychain. It is created when missing, unlocked without auto-lock and put
// first in the search list for the run; the certificate goes into it without asking; at the end,
// after a failure too, the search list is restored exactly and a keychain created here deleted.
class IpaExportCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("ipa-export"); }
    QString synopsis() const override
    {
        return QStringLiteral("ipa-export --scheme S [--adhoc] [--appstore] [--signing-dir DIR] [--name N] [--version V] "
                              "[--build B] [--yes] [--keychain PATH --keychain-password-env VAR] [--json] [--log FILE] DIR");
    }
    QString summary() const override
    {
        return QStringLiteral("export signed ad-hoc and/or App Store IPA files to IPAOutput beside the project; exit 0 when every chosen IPA was made");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        const QCommandLineOption schemeOption(QStringLiteral("scheme"), QString(), QStringLiteral("S"));
        const QCommandLineOption adHocOption(QStringLiteral("adhoc"));
        const QCommandLineOption appStoreOption(QStringLiteral("appstore"));
        const QCommandLineOption signingOption(QStringLiteral("signing-dir"), QString(), QStringLiteral("DIR"));
        const QCommandLineOption nameOption(QStringLiteral("name"), QString(), QStringLiteral("N"));
        const QCommandLineOption versionOption(QStringLiteral("version"), QString(), QStringLiteral("V"));
        const QCommandLineOption buildOption(QStringLiteral("build"), QString(), QStringLiteral("B"));
        const QCommandLineOption yesOption(QStringList{QStringLiteral("yes"), QStringLiteral("y")});
        parser.addOptions({schemeOption, adHocOption, appStoreOption, signingOption, nameOption, versionOption, buildOption, yesOption,
                           signing::keychainOption(), signing::keychainPasswordEnvOption()});
        JobReport::addOptions(parser);
        if (!parser.parse(QStringList{name()} + arguments) || pathArguments(parser).size() != 1
            || parser.value(schemeOption).isEmpty())
            return usageError(io);
        std::optional<KeychainTarget> keychain;
        {
            QString problem;
            bool usage = false;
            if (!signing::keychainTarget(parser, &keychain, &problem, &usage)) {
                if (usage)
                    return usageError(io);
                io.err << problem << Qt::endl;
                return 1;
            }
        }
        const QString folder = pathArguments(parser).first();
        const QString scheme = parser.value(schemeOption);
        const bool adHoc = parser.isSet(adHocOption) || !parser.isSet(appStoreOption);   // no type flag: the page's default

        JobReport report(name(), parser, io);
        AnalyticsService analytics;
        IPAExportServices services = defaultIPAExportServices();
        if (keychain) {
            // Only the build machine's keychain counts: an identity in a locked login keychain
            // cannot sign on a farm.
            services.needsCertificateInstall = [path = keychain->path](const QString& folder, const QList<ExportMethod>& methods) {
                return needsCertificateInstall(folder, methods, path);
            };
            services.installCertificate = [target = *keychain](const QString& folder, Logger& logger) {
                return SigningCertificateInstaller::install(folder, logger, target);
            };
        }
        IPAExportPageModel page(ExecutionState::shared(), analytics, std::move(services));
        LogPrinter printer(page.logger(), report.logStream(), report.logIsTerminal());
        if (!report.begin(folder, IPAExportPageModel::jobName()))
            return report.finish(&printer, &page.logger(), false);
        std::unique_ptr<CiKeychainSession> keychainSession;
        if (keychain) {
            try {
                keychainSession = CiKeychainSession::open(*keychain, /*keep=*/false, &page.logger());
            } catch (...) {
                const QString message = describeException(std::current_exception());
                page.logger().sync();
                printer.finish();
                io.err << message << Qt::endl;
                report.setError(message);
                return report.finish(&printer, &page.logger(), false);
            }
        }
        // "取消" is the first button of both questions, so the fixed answer without a terminal stops.
        TerminalPrompt prompt(report.logStream(), io.stdinIsTerminal, parser.isSet(yesOption) ? 1 : -1);

        page.setExportAdHoc(adHoc);
        page.setExportAppStore(parser.isSet(appStoreOption));
        page.schemeChanged(scheme);   // the preferred scheme when the project's schemes are read

        QEventLoop loop;
        enum class Outcome { waiting, ready, failed } outcome = Outcome::waiting;
        QString failure;
        bool metadataHandled = false;
        bool answering = false;
        auto fail = [&](const QString& message) {
            outcome = Outcome::failed;
            failure = message;
            loop.quit();
        };

        auto step = [&] {
            if (outcome != Outcome::waiting || answering)
                return;
            if (page.isReadingProjectMetadata() || !page.projectPath())
                return;
            if (!metadataHandled) {
                metadataHandled = true;
                if (page.selectedScheme() != scheme) {
                    fail(page.signingPreparationError().value_or(QStringLiteral("工程中没有 Scheme：") + scheme));
                    return;
                }
                if (parser.isSet(nameOption))
                    page.setAppDisplayName(parser.value(nameOption));
                if (parser.isSet(versionOption))
                    page.setMarketingVersion(parser.value(versionOption));
                if (parser.isSet(buildOption))
                    page.setBuildNumber(parser.value(buildOption));
                if (parser.isSet(signingOption)) {
                    page.beginChooseSigningFolder();
                    page.manualFolderChosen(pathValue(parser, signingOption));
                }
                return;
            }
            // Alerts are answered from a queued call, once the page has finished its own change.
            if (page.hasOpenAlert()) {
                answering = true;
                QMetaObject::invokeMethod(&page, [&] {
                    answering = false;
                    answerAlert(page, prompt, printer, fail, keychain.has_value());
                }, Qt::QueuedConnection);
                return;
            }
            if (page.isDownloadingSigning() || page.isPreparingManualSigning() || page.isInstallingCertificate()
                || page.isLoadingAppInfo() || page.isCheckingCertificateInstallNeed() || !page.isCheckCurrent())
                return;
            // Without a window nobody fixes the folder while we wait: the current check decides.
            if (page.canExport()) {
                outcome = Outcome::ready;
                loop.quit();
                return;
            }
            QStringList lines = IPAExportCommandLines(page);
            fail(lines.join(QLatin1Char('\n')));
        };
        QObject::connect(&page, &IPAExportPageModel::changed, &loop, step, Qt::QueuedConnection);
        page.projectFolderChosen(folder);
        if (outcome == Outcome::waiting)
            loop.exec();

        const auto closeKeychain = [&] {
            if (keychainSession)
                keychainSession->close();
            page.logger().sync();
        };
        if (outcome == Outcome::failed) {
            closeKeychain();
            printer.finish();
            io.err << failure << Qt::endl;
            report.setError(failure);
            return report.finish(&printer, &page.logger(), false);
        }
        report.watchProject();
        const int expected = int(page.selectedMethods().size());
        bool succeeded = runPageJob(page, &IPAExportPageModel::exportFinished, [&] { return page.startExport(); });
        succeeded = succeeded && page.lastExportedIPAs().size() == expected;
        closeKeychain();
        printer.finish();
        for (const QString& ipa : page.lastExportedIPAs()) {
            if (!report.json())
                io.out << "ipa=" << ipa << '\n';
            report.addPackage(ipa);
            // The App Store export's debug symbols carry the IPA's name.
            const QString stem = ipa.chopped(4);
            for (const QString& suffix : {QStringLiteral(".dSYM.zip"), QStringLiteral(".dSYMs.zip")})
                if (QFileInfo::exists(stem + suffix))
                    report.addPackage(stem + suffix);
        }
        io.out.flush();
        if (page.showGameResourcesBundleMismatchAlert())
            prompt.notify(QStringLiteral("提示"), page.gameResourcesBundleMismatchMessage());
        return report.finish(&printer, &page.logger(), succeeded);
    }

private:
    // What keeps the page from exporting: its check area, as the window shows it.
    static QStringList IPAExportCommandLines(const IPAExportPageModel& page)
    {
        QStringList lines;
        if (const auto& error = page.signingPreparationError())
            lines << QStringLiteral("❌ ") + *error;
        lines << page.statusLines();
        if (const auto message = page.appInfoValidationMessage())
            lines << *message;
        if (lines.isEmpty())
            lines << QStringLiteral("❌ 不满足导出 ipa 条件");
        return lines;
    }

    template <typename Fail>
    static void answerAlert(IPAExportPageModel& page, TerminalPrompt& prompt, LogPrinter& printer, const Fail& fail,
                            bool ownKeychain)
    {
        printer.finish();
        if (page.showBundleIDChangeAlert()) {
            const int choice = prompt.ask({QStringLiteral("更新工程包名？"), page.bundleIDChangeAlertText(),
                                           {QStringLiteral("取消本次操作"), QStringLiteral("更新包名并继续")}});
            if (choice == 1) {
                page.confirmBundleIDChange();
            } else {
                page.cancelBundleIDChange();
                fail(QStringLiteral("❌ ") + page.signingPreparationError().value_or(QString()));
            }
        } else if (page.showInstallCertificateAlert()) {
            // Into the build machine's own keychain the certificate goes without asking: that is
            // what the keychain is for.
            const int choice = ownKeychain ? 1 : prompt.ask({QStringLiteral("自动安装签名证书"), QStringLiteral("检测到本机未安装签名证书，即将自动安装"),
                                           {QStringLiteral("取消"), QStringLiteral("继续安装")}});
            if (choice == 1) {
                page.installCertificate();
            } else {
                page.dismissInstallCertificateAlert();
                fail(QStringLiteral("❌ 未安装签名证书，已取消导出"));
            }
        } else if (page.showInstallCertificateSuccessAlert()) {
            prompt.notify(QStringLiteral("签名证书安装完成"), page.installCertificateSuccessMessage());
            page.dismissInstallCertificateSuccessAlert();
        } else if (page.showGameResourcesBundleMismatchAlert()) {
            prompt.notify(QStringLiteral("提示"), page.gameResourcesBundleMismatchMessage());
            page.dismissGameResourcesBundleMismatchAlert();
        } else if (page.showSigningFailureAlert()) {
            // Choosing a folder by hand needs --signing-dir on the command line.
            page.dismissSigningFailureAlert();
            fail(QStringLiteral("❌ ") + page.signingFailureAlertText());
        }
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::IpaExportCommand;
CORVANE_REGISTER_COMMAND(IpaExportCommand)
