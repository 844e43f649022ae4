/*
 * Builds the real services by wrapping the project parser, profile reader, signing download,
 * manual signing preparation, pre-flight check, ad config step and export executor in lambdas that
 * forward their arguments unchanged. The page calls these on worker threads and does not know
 * where each one comes from. None of the lambdas catches anything, so whatever a wrapped call
 * throws reaches the caller. The only state kept is `reveal`, which the export lambda captures.
 */
#include "adconfig/AdConfigFlow.h"
#include "ipa/CodeSignIdentity.h"
#include "ipa/IPAExportPageModel.h"
#include "ipa/ProvisionProfile.h"
#include "project/XcodeProjectParser.h"

namespace corvane {

IPAExportServices defaultIPAExportServices(IPAExportExecutor::Reveal reveal)
{
    IPAExportServices services;
    services.availableSchemes = [](const QString& folder) { return XcodeProjectParser::availableSchemes(folder); };
    services.readAppInfo = [](const QString& folder, const QString& scheme) { return XcodeProjectParser::readAppInfo(folder, scheme); };
    services.readBundleIdentifier = [](const QString& folder, const QString& scheme) {
        return XcodeProjectParser::readBundleIdentifier(folder, scheme);
    };
    // The game id comes straight from the project's own reading and is not read from the Xcode
    // project.
    services.readGameID = [](const Project& project) { return project.iosGameId(); };
    services.downloadSigning = [](const QString& bundleID, const QString& gameID, const QList<ExportMethod>& methods,
                                  bool prepareOtherMethods, const CancelToken& cancel) {
        // Each download creates a new download service, so nothing carries over from one request
        // to the next. The caller's cancel token is passed through so the page can stop the
        // download.
        return SigningMaterialDownloadService().download(bundleID, gameID, methods, prepareOtherMethods, cancel);
    };
    services.makePlan = [](const QString& root, const QString& folder, const QString& scheme, const QList<ExportMethod>& methods) {
        return ManualSigningPreparation::makePlan(root, folder, scheme, methods);
    };
    services.applyPlan = [](const ManualSigningPreparation::Plan& plan) { return ManualSigningPreparation::applyPlan(plan); };
    services.check = [](const Project& project, const std::optional<QString>& folder, const QList<ExportMethod>& methods,
                        bool automatic, const std::optional<QString>& scheme) {
        return checkIPAExportStructure(project, folder, methods, automatic, scheme);
    };
    services.needsCertificateInstall = [](const QString& folder, const QList<ExportMethod>& methods) {
        return needsCertificateInstall(folder, methods);
    };
    services.installCertificate = [](const QString& folder, Logger& logger) {
        return SigningCertificateInstaller::install(folder, logger);
    };
    services.locateProject = [](const QString& folder, const QString& scheme) {
        return XcodeProjectParser::locateProject(folder, scheme);
    };
    // Setting this means that with the defaults, the toolchain is found here before the project is
    // written, not by the executor.
    services.findToolchain = [](Logger& logger) {
        return IPAExportExecutor::findToolchain(logger, QStringLiteral("XcodeProject"));
    };
    services.updateAppInfo = [](const QString& xcodeproj, const QString& scheme, const AppBuildInfo& info) {
        XcodeProjectParser::updateAppInfo(xcodeproj, scheme, info);
    };
    services.preExportAdConfig = [](const Project& project, Logger& logger) {
        // Runs the ipa variant of the ad config step, with the default package download.
        PreExportAdConfigStep::run(PreExportAdConfigStep::Export::ipa, project, logger, defaultAdConfigPackageDownload());
    };
    services.prepareSigningConfig = [](const QString& folder, ExportMethod method, Logger& logger) {
        return ProvisionProfileReader::prepareSigningConfig(folder, method, logger);
    };
    // `reveal` is captured by value, so it outlives this function. Each export builds its own
    // executor. The IPA list is read only after run returns normally; if run throws, no list is
    // returned.
    services.runExport = [reveal](const IPAExportConfig& config, Logger& logger) {
        IPAExportExecutor executor(config, logger, reveal);
        executor.run();
        return executor.generatedIPAs();
    };
    return services;
}

} // namespace corvane
