#pragma once

#include "core/Cancellation.h"
#include "core/Error.h"
#include "core/Logger.h"
#include "ipa/IPAExportExecutor.h"
#include "ipa/IPAExportStructureCheck.h"
#include "ipa/IPAExportTypes.h"
#include "ipa/ManualSigningPreparation.h"
#include "ipa/SigningMaterialDownloadService.h"
#include "project/Project.h"
#include "project/StructurePollingController.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class Analytics;
class ExecutionState;

// The export stopped because the project's encrypted game resources were made for another bundle
// identifier: domain "Corvane.IPAExport", code -1.
class GameResourcesMismatchError : public DomainError {
public:
    explicit GameResourcesMismatchError(const QString& message)
        : DomainError(QStringLiteral("Corvane.IPAExport"), -1, message) {}
};

// What the IPA export page asks of the rest of the system. Every operation blocks and is called on
// a worker thread. The defaults (defaultIPAExportServices) are the real readers, backend, keychain
// and executor; tests hand in their own.
struct IPAExportServices {
    using Plan = ManualSigningPreparation::Plan;

    std::function<QStringList(const QString& folder)> availableSchemes;
    std::function<AppBuildInfo(const QString& folder, const QString& scheme)> readAppInfo;
    std::function<QString(const QString& folder, const QString& scheme)> readBundleIdentifier;
    // The game id the signing materials are asked for, from the project's reading.
    std::function<QString(const Project& project)> readGameID;
    std::function<DownloadResult(const QString& bundleID, const QString& gameID, const QList<ExportMethod>& methods,
                                 bool prepareOtherMethods, const CancelToken& cancel)>
        downloadSigning;
    std::function<Plan(const QString& projectRoot, const QString& folder, const QString& scheme,
                       const QList<ExportMethod>& methods)>
        makePlan;
    std::function<Plan(const Plan& plan)> applyPlan;
    std::function<IPAExportStructureCheckResult(const Project& project, const std::optional<QString>& signingFolder,
                                                const QList<ExportMethod>& methods, bool downloadedAutomatically,
                                                const std::optional<QString>& scheme)>
        check;
    std::function<bool(const QString& folder, const QList<ExportMethod>& methods)> needsCertificateInstall;
    std::function<bool(const QString& folder, Logger& logger)> installCertificate;

    // The export job's steps.
    std::function<XcodeProjectInfo(const QString& folder, const QString& scheme)> locateProject;
    // The Xcode to build with, found before anything is written to the project (throws when only
    // the Command Line Tools are installed). Unset: the executor finds it.
    std::function<XcodeToolchain(Logger& logger)> findToolchain;
    std::function<void(const QString& xcodeprojPath, const QString& scheme, const AppBuildInfo& info)> updateAppInfo;
    std::function<void(const Project& project, Logger& logger)> preExportAdConfig;
    std::function<SigningConfig(const QString& folder, ExportMethod method, Logger& logger)> prepareSigningConfig;
    std::function<QStringList(const IPAExportConfig& config, Logger& logger)> runExport;
};

// The real services. `reveal` shows the export's result (the window passes the file manager; the
// command line passes nothing).
IPAExportServices defaultIPAExportServices(IPAExportExecutor::Reveal reveal = {});

// The IPA export page without widgets: the chosen project with its schemes, app information and
// bundle identifier; the signing materials, downloaded automatically from the backend or picked by
// hand; the pre-flight check, repeated until it passes; the alerts the page shows (as state: the
// view presents what is raised and reports the user's answer); and the export job.
//
// Everything here belongs to the interface thread. Reads, downloads, plans, the certificate work
// and the export run on worker threads and come back here; each kind of background result is
// tagged with a generation counter and dropped when the page has moved on since (another project,
// scheme or download).
class IPAExportPageModel : public QObject {
    Q_OBJECT
public:
    using Plan = ManualSigningPreparation::Plan;

    static QString pageName() { return QStringLiteral("IPA导出"); }
    // What the project lock calls the export while it runs.
    static QString jobName() { return QStringLiteral("IPA 导出"); }
    static QString title() { return QStringLiteral("IPA 导出"); }
    static QString noProjectText() { return QStringLiteral("请选择工程目录，签名材料将自动下载；失败后可手动选择证书目录"); }

    IPAExportPageModel(ExecutionState& executionState, Analytics& analytics, IPAExportServices services,
                       std::chrono::milliseconds pollingInterval = std::chrono::seconds(2), QObject* parent = nullptr);
    // Leaving the page: late results are dropped, the download is cancelled and the downloaded
    // signing folder is deleted.
    ~IPAExportPageModel() override;

    // ---- state ----
    const std::optional<QString>& projectPath() const { return m_projectPath; }
    const QString& projectBundleID() const { return m_projectBundleID; }
    bool isPreparingManualSigning() const { return m_isPreparingManualSigning; }
    quint64 manualSigningGeneration() const { return m_manualSigningGeneration; }
    const std::optional<Plan>& pendingManualSigning() const { return m_pendingManualSigning; }
    bool showBundleIDChangeAlert() const { return m_showBundleIDChangeAlert; }
    const std::optional<QString>& signingFolder() const { return m_signingFolder; }
    const std::optional<QString>& downloadedSigningFolder() const { return m_downloadedSigningFolder; }
    bool hasSigningDownloadTask() const { return bool(m_signingDownloadTask); }
    quint64 signingDownloadGeneration() const { return m_signingDownloadGeneration; }
    bool isDownloadingSigning() const { return m_isDownloadingSigning; }
    bool usesAutomaticSigning() const { return m_usesAutomaticSigning; }
    const std::optional<QString>& signingRequestKey() const { return m_signingRequestKey; }
    const std::optional<QString>& signingPreparationError() const { return m_signingPreparationError; }
    bool showSigningFailureAlert() const { return m_showSigningFailureAlert; }
    const std::optional<QString>& lastPresentedSigningFailure() const { return m_lastPresentedSigningFailure; }
    const std::optional<QString>& downloadedSigningKey() const { return m_downloadedSigningKey; }
    const QMap<ExportMethod, QString>& unavailableSigningMethods() const { return m_unavailableSigningMethods; }
    const std::optional<QString>& lastSigningCheckLog() const { return m_lastSigningCheckLog; }
    bool isReadingProjectMetadata() const { return m_isReadingProjectMetadata; }
    const QStringList& availableSchemes() const { return m_availableSchemes; }
    const QString& selectedScheme() const { return m_selectedScheme; }
    const QString& appDisplayName() const { return m_appDisplayName; }
    const QString& marketingVersion() const { return m_marketingVersion; }
    const QString& buildNumber() const { return m_buildNumber; }
    const std::optional<AppBuildInfo>& originalAppInfo() const { return m_originalAppInfo; }
    bool isLoadingAppInfo() const { return m_isLoadingAppInfo; }
    quint64 appInfoLoadGeneration() const { return m_appInfoLoadGeneration; }
    bool exportAdHoc() const { return m_exportAdHoc; }
    bool exportAppStore() const { return m_exportAppStore; }
    const std::optional<IPAExportStructureCheckResult>& structureResult() const { return m_structureResult; }
    // The reading of the chosen folder that the last check delivered.
    const std::optional<Project>& project() const { return m_project; }
    bool isRunning() const { return m_isRunning; }
    bool isInstallingCertificate() const { return m_isInstallingCertificate; }
    bool showInstallCertificateAlert() const { return m_showInstallCertificateAlert; }
    bool showInstallCertificateSuccessAlert() const { return m_showInstallCertificateSuccessAlert; }
    bool showGameResourcesBundleMismatchAlert() const { return m_showGameResourcesBundleMismatchAlert; }
    const QString& installCertificateSuccessMessage() const { return m_installCertificateSuccessMessage; }
    const QString& gameResourcesBundleMismatchMessage() const { return m_gameResourcesBundleMismatchMessage; }
    bool shouldAutoInstallForSigningFolder() const { return m_shouldAutoInstallForSigningFolder; }
    const std::optional<QString>& autoInstallPromptedFolderPath() const { return m_autoInstallPromptedFolderPath; }
    Logger& logger() const { return *m_logger; }

    // ---- derived values ----
    QList<ExportMethod> selectedMethods() const;
    // The project folder's path and the scheme, joined with "\n".
    QString signingRequestKeyNow() const;
    AppBuildInfo editedAppInfo() const;
    bool hasAppInfoChanges() const;
    std::optional<QString> appInfoValidationMessage() const;
    bool canExport() const;
    QStringList statusLines() const;
    // The texts the page shows for the current state.
    QStringList busyTexts() const;          // orange, beside the project button
    QString signingFolderMenuText() const;  // "手动选择证书目录" / "更换证书目录"
    bool showsRedownloadButton() const;
    // The scheme picker takes a choice only once the project's schemes are read.
    bool schemePickerEnabled() const;
    QString signingFailureAlertText() const;
    QString bundleIDChangeAlertText() const;
    // The IPA files the last successful export made.
    const QStringList& lastExportedIPAs() const { return m_lastExportedIPAs; }

    // ---- what the user does ----
    void beginChooseProject();   // analytics, before the folder panel opens
    void projectFolderChosen(const QString& folder);
    void schemeChanged(const QString& scheme);
    void setAppDisplayName(const QString& value);
    void setMarketingVersion(const QString& value);
    void setBuildNumber(const QString& value);
    void restoreDefaultAppInfo();   // "恢复默认配置"
    void setExportAdHoc(bool on);
    void setExportAppStore(bool on);
    void redownloadSigning();       // "重新下载证书"
    void beginChooseSigningFolder();   // "手动选择证书目录"/"更换证书目录", before the folder panel opens
    void manualFolderChosen(const QString& folder);
    // The folder panel of "手动选择证书目录" was closed without a choice.
    void signingFolderPanelCancelled();
    // Answers to the alerts.
    void switchToManualSigning();   // "手动选择证书" of the failure alert; then chooseSigningFolderRequested
    void dismissSigningFailureAlert();
    void confirmBundleIDChange();
    void cancelBundleIDChange();
    void installCertificate();      // "继续安装"
    void dismissInstallCertificateAlert();
    void dismissInstallCertificateSuccessAlert();
    void dismissGameResourcesBundleMismatchAlert();
    // "导出": returns whether the job started.
    bool startExport();

    // ---- the page's own operations (also used by the ones above) ----
    void cancelSigningDownload();
    void discardDownloadedSigning();
    void refreshCheck();
    void startAutomaticSigning(bool forced);
    void prepareManualSigning(const QString& folder);
    void loadProjectMetadata();
    void reloadAppInfo();
    void clearAppInfo();

    // The export job's game resources rule: nothing happens when the project has no
    // game_resources or `bundleID` is empty; otherwise its encrypted .bin files must be named after
    // `bundleID`. Throws GameResourcesMismatchError (after logging the message) or the listing error.
    static void checkGameResources(const QString& projectRoot, const QString& bundleID, Logger& logger);

    bool isPolling() const { return m_polling.hasPollingTask(); }
    // For tests and demonstrations: replaces the services (before a project is chosen).
    void setServices(IPAExportServices services) { m_services = std::move(services); }
    // Whether structureResult answers the newest check request (the values of now).
    bool isCheckCurrent() const { return m_structureResult && m_checkDelivered == m_checkRequest; }
    // Whether the page is still finding out if the signing folder's certificate must be installed.
    bool isCheckingCertificateInstallNeed() const { return m_installNeedChecks > 0; }
    // Whether any alert is raised.
    bool hasOpenAlert() const;

Q_SIGNALS:
    // Any state changed; views refresh from the getters.
    void changed();
    // The failure alert's "手动选择证书": the view opens the folder panel (on the next turn of the
    // event loop) and reports the choice through manualFolderChosen.
    void chooseSigningFolderRequested();
    // The export job ended.
    void exportFinished(bool success);

private:
    // One pass of the polled check: the folder's reading and the check made on it.
    struct CheckedProject {
        Project project;
        IPAExportStructureCheckResult result;
    };

    void applyCheckResult(const IPAExportStructureCheckResult& result);
    void presentSigningFailure(const QString& message);
    void acceptManualSigning(const Plan& plan);
    void manualSigningFailed(const QString& description);
    void exportTypesChanged();
    void checkCertificateInstallNeed(const QString& folder);

    ExecutionState& m_executionState;
    Analytics& m_analytics;
    IPAExportServices m_services;

    std::optional<QString> m_projectPath;
    QString m_projectBundleID;
    bool m_isPreparingManualSigning = false;
    quint64 m_manualSigningGeneration = 0;
    std::optional<Plan> m_pendingManualSigning;
    bool m_showBundleIDChangeAlert = false;
    std::optional<QString> m_signingFolder;
    // The hand-picked folder being checked (the signing folder is unset meanwhile).
    std::optional<QString> m_manualFolderInProgress;
    std::optional<QString> m_downloadedSigningFolder;
    std::optional<CancelToken> m_signingDownloadTask;
    quint64 m_signingDownloadGeneration = 0;
    bool m_isDownloadingSigning = false;
    bool m_usesAutomaticSigning = true;
    std::optional<QString> m_signingRequestKey;
    std::optional<QString> m_signingPreparationError;
    bool m_showSigningFailureAlert = false;
    std::optional<QString> m_lastPresentedSigningFailure;
    std::optional<QString> m_downloadedSigningKey;
    QMap<ExportMethod, QString> m_unavailableSigningMethods;
    std::optional<QString> m_lastSigningCheckLog;
    bool m_isReadingProjectMetadata = false;
    QStringList m_availableSchemes;
    QString m_selectedScheme;
    // The scheme chosen before the project changed: preferred when the new project has it.
    QString m_preferredScheme;
    QString m_appDisplayName;
    QString m_marketingVersion;
    QString m_buildNumber;
    std::optional<AppBuildInfo> m_originalAppInfo;
    bool m_isLoadingAppInfo = false;
    quint64 m_appInfoLoadGeneration = 0;
    bool m_exportAdHoc = true;
    bool m_exportAppStore = false;
    std::optional<Project> m_project;
    std::optional<IPAExportStructureCheckResult> m_structureResult;
    bool m_isRunning = false;
    bool m_isInstallingCertificate = false;
    bool m_showInstallCertificateAlert = false;
    bool m_showInstallCertificateSuccessAlert = false;
    bool m_showGameResourcesBundleMismatchAlert = false;
    QString m_installCertificateSuccessMessage;
    QString m_gameResourcesBundleMismatchMessage;
    bool m_shouldAutoInstallForSigningFolder = false;
    std::optional<QString> m_autoInstallPromptedFolderPath;
    // Shared with a running job, which may outlive the page when the application is forced to quit.
    std::shared_ptr<Logger> m_logger;
    StructurePollingController<CheckedProject> m_polling;
    QStringList m_lastExportedIPAs;
    quint64 m_checkRequest = 0;
    quint64 m_checkDelivered = 0;
    int m_installNeedChecks = 0;
};

} // namespace corvane
