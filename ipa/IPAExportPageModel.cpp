/*
 * Drives the page that exports a signed IPA from a project folder. It tracks the chosen project,
 * scheme, export methods and editable app information, and it prepares signing materials either by
 * downloading them or by validating a folder the user picks. Each slow step runs through runTask
 * on a worker. Its completion first checks that the page still exists and that its generation
 * counter, project and scheme still match, so superseded results are dropped. refreshCheck hands a
 * structure check to m_polling, and applyCheckResult turns each verdict into status, alerts and
 * de-duplicated log lines. startExport re-checks synchronously, takes the project lock on the
 * worker and marks the shared ExecutionState busy until the job ends.
 */
#include "ipa/IPAExportPageModel.h"

#include "backend/Analytics.h"
#include "core/ExecutionState.h"
#include "core/FileOps.h"
#include "core/Job.h"
#include "core/ProjectLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

namespace corvane {

namespace {

// Stage tag passed with the signing-related log lines written by this page.
const QString kPageSignStage = QStringLiteral("SIGN");

// Builds the analytics element name as the page name, a hyphen and the action; page name P and
// action A give "P-A".
QString element(const char* action)
{
    return IPAExportPageModel::pageName() + QLatin1Char('-') + QString::fromUtf8(action);
}

// Runs `work` on a worker thread and hands its value (or its failure) to `done` on the interface
// thread. `done` runs even when the page is gone by then, so that it can clean up what the work
// made; it checks the page itself.
template <typename T>
void runTask(std::function<T()> work, std::function<void(std::optional<T>, std::exception_ptr)> done)
{
    // The value sits in shared storage because the work and completion lambdas are separate
    // closures; done receives std::nullopt whenever an exception was captured, otherwise the moved
    // value.
    auto result = std::make_shared<std::optional<T>>();
    runOnWorker(
        QCoreApplication::instance(), [work = std::move(work), result] { result->emplace(work()); },
        [done = std::move(done), result](std::exception_ptr error) { done(error ? std::nullopt : std::move(*result), error); });
}

// Turns an exception into its API message, or std::nullopt for any other exception type. The
// pointer must be non-null, since rethrowing a null exception_ptr is undefined; the caller uses it
// only after a task yielded no value, which runTask produces only together with an error.
std::optional<QString> apiMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError& api) {
        return api.message();
    } catch (...) {
        return std::nullopt;
    }
}

// Shows a dash for an empty field, so the status line still has a mark in that slot.
QString orDash(const QString& value) { return value.isEmpty() ? QStringLiteral("-") : value; }

// Keeps only the messages carrying the cross mark, which are the real problems, so an empty result
// means the check found nothing wrong.
QStringList problemLines(const QStringList& messages)
{
    QStringList lines;
    for (const QString& message : messages) {
        if (message.contains(QStringLiteral("❌")))
            lines << message;
    }
    return lines;
}

// Deletes a folder tree and swallows any failure, because it runs on cleanup paths (discard, stale
// download) where a leftover folder must not abort the caller.
void removeFolder(const QString& folder)
{
    try {
        FileOps::removeAll(folder);
    } catch (...) {
    }
}

} // namespace

// The logger is deleted through deleteLater rather than directly, because copies of the shared
// pointer go to worker jobs and the last release may happen away from the event loop.
IPAExportPageModel::IPAExportPageModel(ExecutionState& executionState, Analytics& analytics, IPAExportServices services,
                                       std::chrono::milliseconds pollingInterval, QObject* parent)
    : QObject(parent),
      m_executionState(executionState),
      m_analytics(analytics),
      m_services(std::move(services)),
      m_logger(new Logger, [](Logger* logger) { logger->deleteLater(); }),
      m_polling(pollingInterval)
{
}

// Bumping both generations makes any metadata or manual-signing completion still in flight see a
// mismatch. The downloaded signing folder is removed from disk, so a page that goes away leaves no
// downloaded materials behind.
IPAExportPageModel::~IPAExportPageModel()
{
    ++m_appInfoLoadGeneration;
    ++m_manualSigningGeneration;
    m_pendingManualSigning.reset();
    cancelSigningDownload();
    discardDownloadedSigning();
    m_polling.stop();
}

// ---- derived values ----------------------------------------------------------------------------

QList<ExportMethod> IPAExportPageModel::selectedMethods() const
{
    // The order is fixed, ad hoc first and then App Store. The list is empty when neither box is
    // ticked; canExport rejects that case, and startAutomaticSigning replaces it with all methods.
    QList<ExportMethod> methods;
    if (m_exportAdHoc)
        methods << ExportMethod::adHoc;
    if (m_exportAppStore)
        methods << ExportMethod::appStore;
    return methods;
}

// Identifies a signing request by project and scheme: "/work/Game" and "App" give
// "/work/Game\nApp", and with no project the path part is empty. startAutomaticSigning compares
// this key with the running and finished downloads to skip repeats.
QString IPAExportPageModel::signingRequestKeyNow() const
{
    return m_projectPath.value_or(QString()) + QLatin1Char('\n') + m_selectedScheme;
}

AppBuildInfo IPAExportPageModel::editedAppInfo() const
{
    // Trims each edited field, so surrounding spaces neither count as a change nor reach
    // validation or the export.
    return AppBuildInfo{m_appDisplayName.trimmed(), m_marketingVersion.trimmed(), m_buildNumber.trimmed()};
}

bool IPAExportPageModel::hasAppInfoChanges() const
{
    // False until app information has been loaded, because there is no baseline to compare with.
    return m_originalAppInfo && editedAppInfo() != *m_originalAppInfo;
}

std::optional<QString> IPAExportPageModel::appInfoValidationMessage() const
{
    // Without a project, signing folder or loaded info there is nothing to validate yet, so no
    // message is returned; startExport refuses a missing project or folder itself.
    if (!m_projectPath || !m_signingFolder || !m_originalAppInfo)
        return std::nullopt;
    // The version must be exactly two dot-separated digit groups: "1.0" and "12.34" pass, while
    // "1", "1.0.0" and "v1.0" fail.
    static const QRegularExpression twoPartVersion(QStringLiteral("^\\d+\\.\\d+$"));
    const AppBuildInfo info = editedAppInfo();
    if (info.displayName.isEmpty())
        return QStringLiteral("❌ App 名称不能为空");
    if (!twoPartVersion.match(info.marketingVersion).hasMatch())
        return QStringLiteral("❌ 版本号必须是两段式，例如 1.0");
    if (info.buildNumber.isEmpty())
        return QStringLiteral("❌ 构建号不能为空");
    return std::nullopt;
}

bool IPAExportPageModel::canExport() const
{
    // Export is offered only when all of these hold: a valid structure check and valid app info;
    // no job, install, download, manual preparation or info load in progress; at least one method
    // ticked; and a scheme chosen.
    return m_structureResult && m_structureResult->isValid && !appInfoValidationMessage() && !m_isRunning
        && !m_isInstallingCertificate && !m_isDownloadingSigning && !m_isPreparingManualSigning && !m_isLoadingAppInfo
        && (m_exportAdHoc || m_exportAppStore) && !m_selectedScheme.isEmpty();
}

QStringList IPAExportPageModel::statusLines() const
{
    // No check has been delivered yet, so no status is shown.
    if (!m_structureResult)
        return {};
    // A failing check shows its own messages unchanged.
    if (!m_structureResult->isValid)
        return m_structureResult->messages;
    const AppBuildInfo info = editedAppInfo();
    // The folder name comes from the cleaned path, so "/work/Game/" becomes "/work/Game" and shows
    // as "Game".
    const QString folderName = m_projectPath ? QFileInfo(QDir::cleanPath(*m_projectPath)).fileName() : QString();
    // On a passing check, the lines are fixed templates filled with the current edited values
    // rather than the check's own messages.
    return {QStringLiteral("✅ 工程：") + orDash(folderName) + QStringLiteral("  |  Scheme：") + orDash(m_selectedScheme),
            QStringLiteral("✅ 签名证书：已检测到本机可用的 Apple Distribution 证书"),
            QStringLiteral("✅ 应用信息：") + orDash(info.displayName) + QStringLiteral("  |  版本号：") + orDash(info.marketingVersion)
                + QStringLiteral("  |  构建号：") + orDash(info.buildNumber)};
}

QStringList IPAExportPageModel::busyTexts() const
{
    // Collects one text per running background step, so the view can show several at once.
    QStringList texts;
    if (m_isDownloadingSigning)
        texts << QStringLiteral("正在下载签名文件…");
    if (m_isPreparingManualSigning)
        texts << QStringLiteral("正在校验手动签名文件…");
    if (m_isInstallingCertificate)
        texts << QStringLiteral("签名证书安装中");
    return texts;
}

QString IPAExportPageModel::signingFolderMenuText() const
{
    return m_signingFolder ? QStringLiteral("更换证书目录") : QStringLiteral("手动选择证书目录");
}

bool IPAExportPageModel::showsRedownloadButton() const
{
    // Shown only in automatic mode after a preparation error, and only while nothing that would
    // change the signing state is running.
    return m_projectPath && m_usesAutomaticSigning && !m_isDownloadingSigning && !m_isReadingProjectMetadata
        && !m_isPreparingManualSigning && m_signingPreparationError;
}

bool IPAExportPageModel::schemePickerEnabled() const
{
    // Disabled while an export runs or while schemes are read, matching the guard in
    // schemeChanged.
    return !m_isRunning && !m_isReadingProjectMetadata && !m_availableSchemes.isEmpty();
}

QString IPAExportPageModel::signingFailureAlertText() const
{
    // Falls back to a generic instruction when no error message is stored.
    return m_signingPreparationError.value_or(QStringLiteral("请重新下载或手动选择证书"));
}

QString IPAExportPageModel::bundleIDChangeAlertText() const
{
    // Empty when no plan is waiting for confirmation.
    if (!m_pendingManualSigning)
        return QString();
    return QStringLiteral("当前工程包名：") + m_pendingManualSigning->currentBundleID + QStringLiteral("\n证书包名：")
        + m_pendingManualSigning->proposedBundleID + QStringLiteral("\n\n确认后将更新当前应用的包名为证书的包名，并重新校验。");
}

bool IPAExportPageModel::hasOpenAlert() const
{
    // True when any of the five alert flags is set.
    return m_showBundleIDChangeAlert || m_showSigningFailureAlert || m_showInstallCertificateAlert
        || m_showInstallCertificateSuccessAlert || m_showGameResourcesBundleMismatchAlert;
}

// ---- signing preparation -----------------------------------------------------------------------

void IPAExportPageModel::cancelSigningDownload()
{
    // Bumping the generation makes the running download's completion treat itself as stale and
    // delete the folder it produced. Clearing the request key lets the next non-forced start
    // proceed instead of waiting on a download that no longer exists.
    ++m_signingDownloadGeneration;
    if (m_signingDownloadTask)
        m_signingDownloadTask->cancel();
    m_signingDownloadTask.reset();
    m_isDownloadingSigning = false;
    m_signingRequestKey.reset();
    Q_EMIT changed();
}

void IPAExportPageModel::discardDownloadedSigning()
{
    if (m_downloadedSigningFolder) {
        // The active signing folder is unset first when it is the downloaded one, so nothing keeps
        // pointing at a folder that is about to be deleted.
        if (m_signingFolder == m_downloadedSigningFolder)
            m_signingFolder.reset();
        removeFolder(*m_downloadedSigningFolder);
        m_downloadedSigningFolder.reset();
    }
    // The key and the per-method unavailability reasons belong to the download and are cleared
    // with it, even when there was no folder.
    m_downloadedSigningKey.reset();
    m_unavailableSigningMethods.clear();
    Q_EMIT changed();
}

void IPAExportPageModel::refreshCheck()
{
    // With no project there is nothing to check, so polling stops and the old verdict is dropped.
    if (!m_projectPath) {
        m_polling.stop();
        m_structureResult.reset();
        Q_EMIT changed();
        return;
    }
    // The inputs are copied here so the poll closure reads a snapshot instead of members that may
    // change while it runs.
    const QString root = *m_projectPath;
    const std::optional<QString> folder = m_signingFolder;
    const QList<ExportMethod> methods = selectedMethods();
    // Counts as automatic when the active folder is the downloaded one; this also holds when
    // neither folder is set.
    const bool automatic = m_signingFolder == m_downloadedSigningFolder;
    const std::optional<QString> scheme = m_selectedScheme;
    auto check = m_services.check;
    // Each request gets a new number, and the delivery records the number it belongs to in
    // m_checkDelivered.
    const quint64 request = ++m_checkRequest;
    m_polling.start(
        [=] {
            // The project is read again each time this closure runs, so edits on disk are seen.
            // The polling helper also receives a predicate on the check's validity and the
            // delivery callback.
            Project project = ProjectReader::read(root);
            IPAExportStructureCheckResult result = check(project, folder, methods, automatic, scheme);
            return CheckedProject{std::move(project), std::move(result)};
        },
        [](const CheckedProject& checked) { return checked.result.isValid; },
        [this, request](const CheckedProject& checked) {
            m_checkDelivered = request;
            m_project = checked.project;
            applyCheckResult(checked.result);
        });
}

void IPAExportPageModel::applyCheckResult(const IPAExportStructureCheckResult& result)
{
    // The result is stored and announced before any early return, so the view updates even when no
    // log or alert follows.
    m_structureResult = result;
    Q_EMIT changed();
    // While a download runs, the verdict concerns materials that are being replaced, so neither
    // alerts nor logs are produced.
    if (!m_projectPath || m_isDownloadingSigning)
        return;

    // Prefers the download's own reasons for the selected methods. With ad hoc and App Store
    // selected and only App Store listed as unavailable, a single line naming App Store and its
    // reason is used; if no selected method is listed, the check's problem lines are used instead.
    if (m_usesAutomaticSigning && result.hasInvalidSigningMaterials) {
        QStringList lines;
        for (ExportMethod method : selectedMethods()) {
            const auto it = m_unavailableSigningMethods.constFind(method);
            if (it != m_unavailableSigningMethods.constEnd())
                lines << label(method) + QStringLiteral("：") + *it;
        }
        if (lines.isEmpty())
            lines = problemLines(result.messages);
        presentSigningFailure(QStringLiteral("自动签名材料校验失败：") + lines.join(QStringLiteral("；")));
    }

    const QStringList problems = problemLines(result.messages);
    // A check that only waits (for the signing folder, "⌛ 等待准备签名文件") found nothing wrong.
    if (!result.isValid && problems.isEmpty())
        return;
    // While the downloaded certificate is about to be installed (the question is being prepared or
    // shown, or the import runs), a failing verdict describes what the installation is changing:
    // the checks go on, and the verdict is logged once the installation has ended.
    if (!result.isValid && (m_installNeedChecks > 0 || m_showInstallCertificateAlert || m_isInstallingCertificate))
        return;
    // The summary doubles as a de-duplication key: repeated polls with the same verdict log
    // nothing new. m_lastSigningCheckLog is reset when signing preparation restarts, so the next
    // verdict is logged once more.
    const QString summary = result.isValid
        ? QStringLiteral("导出前校验通过：描述文件有效，本机签名证书可用")
        : QStringLiteral("导出前校验未通过：") + problems.join(QStringLiteral("；"));
    if (m_lastSigningCheckLog == summary)
        return;
    m_lastSigningCheckLog = summary;
    // Profile validation details are logged at info level ahead of the summary, and only when the
    // summary changed.
    for (const QString& line : result.profileValidationMessages)
        m_logger->info(line, kPageSignStage);
    m_logger->log(summary, result.isValid ? LogLevel::info : LogLevel::warn, kPageSignStage);
}

void IPAExportPageModel::presentSigningFailure(const QString& message)
{
    // The error is stored in both modes, and it feeds the redownload button and the alert text.
    m_signingPreparationError = message;
    // The alert opens only for a message that differs from the last one shown, so later identical
    // checks do not bring back a dismissed failure; in manual mode this method never opens it.
    if (m_usesAutomaticSigning && m_lastPresentedSigningFailure != message) {
        m_lastPresentedSigningFailure = message;
        m_showSigningFailureAlert = true;
    }
    Q_EMIT changed();
}

void IPAExportPageModel::startAutomaticSigning(bool forced)
{
    // Unless forced, a request is skipped when a download for the same project and scheme is
    // running or its folder already exists; redownloadSigning forces the request to bypass both
    // checks.
    const QString key = signingRequestKeyNow();
    if (!forced) {
        if (m_isDownloadingSigning && m_signingRequestKey == key)
            return;
        if (m_downloadedSigningKey == key && m_downloadedSigningFolder)
            return;
    }
    // Cancelling first bumps the generation, so the old download's completion is stale and deletes
    // its own folder instead of replacing the one set up next.
    cancelSigningDownload();
    discardDownloadedSigning();
    m_signingFolder.reset();
    m_signingPreparationError.reset();
    m_showSigningFailureAlert = false;
    m_lastPresentedSigningFailure.reset();
    m_lastSigningCheckLog.reset();
    m_structureResult.reset();
    m_shouldAutoInstallForSigningFolder = false;
    m_showInstallCertificateAlert = false;
    Q_EMIT changed();
    // The reset above still applies when no project or scheme is chosen; only the download is
    // skipped.
    if (!m_projectPath || m_selectedScheme.isEmpty())
        return;

    // Read after cancelSigningDownload's bump, so this request owns the current generation.
    const quint64 generation = m_signingDownloadGeneration;
    QList<ExportMethod> methods = selectedMethods();
    // With no method ticked, materials for all methods are fetched.
    if (methods.isEmpty())
        methods = allExportMethods();
    m_isDownloadingSigning = true;
    m_signingRequestKey = key;
    // The token is shared with the worker, so cancelSigningDownload can stop the download and the
    // completion can tell that it was cancelled.
    CancelToken token;
    m_signingDownloadTask = token;
    m_logger->info(QStringLiteral("正在自动下载 证书相关资料"), kPageSignStage);
    Q_EMIT changed();

    const QString folder = *m_projectPath;
    const QString scheme = m_selectedScheme;
    const IPAExportServices services = m_services;
    QPointer<IPAExportPageModel> self(this);
    runTask<DownloadResult>(
        [=] {
            // The bundle ID and game ID are read on the worker as part of the task, so a failure
            // in either is reported like a download failure.
            const QString bundleID = services.readBundleIdentifier(folder, scheme);
            // The download is a task of its own: it reads the project when it starts.
            const QString gameID = services.readGameID(ProjectReader::read(folder));
            return services.downloadSigning(bundleID, gameID, methods, true, token);
        },
        [=](std::optional<DownloadResult> result, std::exception_ptr error) {
            // The result is stale when the page is gone, a newer request bumped the generation,
            // the project changed or the token was cancelled.
            const bool stale = !self || self->m_signingDownloadGeneration != generation || self->m_projectPath != folder
                || token.isCancelled();
            if (result) {
                // A stale success has still created a folder on disk that nothing else tracks, so
                // the folder is removed here.
                if (stale) {
                    removeFolder(result->folder);
                    return;
                }
                self->m_isDownloadingSigning = false;
                self->m_signingDownloadTask.reset();
                // The project bundle ID is taken from the first profile, or left empty when the
                // download returned no profiles.
                self->m_projectBundleID = result->profiles.isEmpty() ? QString() : result->profiles.first().bundleID;
                // Setting both folders to the same path is what makes refreshCheck and startExport
                // treat the signing as automatic.
                self->m_signingFolder = result->folder;
                self->m_downloadedSigningFolder = result->folder;
                self->m_downloadedSigningKey = key;
                self->m_unavailableSigningMethods = result->unavailableMethods;
                // Arms the install question for this folder and forgets earlier prompts, so the
                // question can be asked once for it.
                self->m_shouldAutoInstallForSigningFolder = true;
                self->m_autoInstallPromptedFolderPath.reset();
                Logger& log = *self->m_logger;
                log.info(QStringLiteral("签名材料校验通过：P12 有效，描述文件包名、类型和有效期匹配"), kPageSignStage);
                for (const ProvisionProfile& profile : result->profiles)
                    log.info(label(profile.profileType) + QStringLiteral(" 描述文件校验通过（到期时间：")
                                 + profile.formattedExpirationDate() + QStringLiteral("）"),
                             kPageSignStage);
                log.info(QStringLiteral("开始检查本机签名证书是否可用"), kPageSignStage);
                Q_EMIT self->changed();
                // The check is started before the install-need query, and that query's pending
                // count holds back failing verdicts until it answers.
                self->refreshCheck();
                self->checkCertificateInstallNeed(result->folder);
                return;
            }
            // A stale failure is dropped silently; cancelSigningDownload has already cleared the
            // downloading state.
            if (stale)
                return;
            self->m_isDownloadingSigning = false;
            self->m_signingDownloadTask.reset();
            // An API error's own message is shown as it is; any other exception gets a generic
            // prefix plus its description.
            const QString message = apiMessage(error).value_or(QStringLiteral("自动获取或校验签名材料失败：") + describeException(error));
            self->presentSigningFailure(message);
            self->m_logger->error(message, kPageSignStage);
            self->refreshCheck();
        });
}

void IPAExportPageModel::beginChooseSigningFolder()
{
    // Opening the folder panel stops any download, so the download cannot replace the folder being
    // chosen; signingFolderPanelCancelled restarts it if nothing is picked.
    m_analytics.trackElementUse(element("选择证书目录"), pageName());
    cancelSigningDownload();
}

void IPAExportPageModel::signingFolderPanelCancelled()
{
    // Opening the panel stopped the automatic download; with no folder chosen the page would wait
    // for signing materials for ever. The download starts again.
    if (m_projectPath && m_usesAutomaticSigning && !m_signingFolder && !m_isDownloadingSigning && !m_isPreparingManualSigning
        && !m_isReadingProjectMetadata)
        startAutomaticSigning(false);
}

void IPAExportPageModel::manualFolderChosen(const QString& folder)
{
    cancelSigningDownload();
    // If the user picks the downloaded folder itself, it is kept; any other choice deletes the
    // downloaded materials.
    if (!m_downloadedSigningFolder || folder != *m_downloadedSigningFolder)
        discardDownloadedSigning();
    // Manual mode stays until a new project is chosen or a redownload is asked for.
    m_usesAutomaticSigning = false;
    prepareManualSigning(folder);
}

void IPAExportPageModel::switchToManualSigning()
{
    m_showSigningFailureAlert = false;
    m_usesAutomaticSigning = false;
    cancelSigningDownload();
    discardDownloadedSigning();
    m_signingFolder.reset();
    refreshCheck();
    Q_EMIT changed();
    QPointer<IPAExportPageModel> self(this);
    // The panel request is handed to post instead of being emitted inline, and the guard drops it
    // if the page no longer exists when it runs.
    post(this, [self] {
        if (self)
            Q_EMIT self->chooseSigningFolderRequested();
    });
}

void IPAExportPageModel::dismissSigningFailureAlert()
{
    m_showSigningFailureAlert = false;
    Q_EMIT changed();
}

void IPAExportPageModel::prepareManualSigning(const QString& folder)
{
    // Without a project and scheme nothing can be planned, so the folder is refused with an error
    // and the check is refreshed.
    if (!m_projectPath || m_selectedScheme.isEmpty()) {
        m_signingFolder.reset();
        m_signingPreparationError = QStringLiteral("请先选择有效的工程和 Scheme");
        refreshCheck();
        Q_EMIT changed();
        return;
    }
    // A new generation marks every earlier plan or apply still running as stale.
    const quint64 generation = ++m_manualSigningGeneration;
    const QString project = *m_projectPath;
    const QString scheme = m_selectedScheme;
    const QList<ExportMethod> methods = selectedMethods();
    m_signingFolder.reset();
    m_pendingManualSigning.reset();
    m_signingPreparationError.reset();
    m_lastSigningCheckLog.reset();
    m_structureResult.reset();
    m_shouldAutoInstallForSigningFolder = false;
    m_showInstallCertificateAlert = false;
    m_isPreparingManualSigning = true;
    // Remembered so that a change of export types or scheme can restart preparation of this folder
    // before it has been accepted.
    m_manualFolderInProgress = folder;
    refreshCheck();
    Q_EMIT changed();

    auto makePlan = m_services.makePlan;
    QPointer<IPAExportPageModel> self(this);
    runTask<Plan>([=] { return makePlan(project, folder, scheme, methods); },
                  [=](std::optional<Plan> plan, std::exception_ptr error) {
                      // Besides the generation, the project and scheme are compared, so a plan
                      // made for a previous selection is dropped.
                      if (!self || self->m_manualSigningGeneration != generation || self->m_projectPath != project
                          || self->m_selectedScheme != scheme)
                          return;
                      if (!plan) {
                          self->manualSigningFailed(describeException(error));
                          return;
                      }
                      self->m_projectBundleID = plan->currentBundleID;
                      // Matching bundle IDs are accepted at once; a difference waits for the user
                      // to confirm changing the project's bundle ID.
                      if (plan->currentBundleID == plan->proposedBundleID) {
                          self->acceptManualSigning(*plan);
                      } else {
                          self->m_pendingManualSigning = *plan;
                          self->m_showBundleIDChangeAlert = true;
                          Q_EMIT self->changed();
                      }
                  });
}

void IPAExportPageModel::manualSigningFailed(const QString& description)
{
    m_manualFolderInProgress.reset();
    m_pendingManualSigning.reset();
    m_isPreparingManualSigning = false;
    m_signingFolder.reset();
    m_shouldAutoInstallForSigningFolder = false;
    const QString message = QStringLiteral("手动签名校验失败：") + description;
    m_signingPreparationError = message;
    m_logger->error(message, kPageSignStage);
    // The failure reuses the game-resources mismatch alert to show its message.
    m_gameResourcesBundleMismatchMessage = message;
    m_showGameResourcesBundleMismatchAlert = true;
    refreshCheck();
    Q_EMIT changed();
}

void IPAExportPageModel::acceptManualSigning(const Plan& plan)
{
    m_manualFolderInProgress.reset();
    m_projectBundleID = plan.currentBundleID;
    m_pendingManualSigning.reset();
    m_isPreparingManualSigning = false;
    // The folder recorded is the one carried by the plan.
    m_signingFolder = plan.folder;
    // Arms the certificate install question for the accepted folder.
    m_shouldAutoInstallForSigningFolder = true;
    m_autoInstallPromptedFolderPath.reset();
    m_logger->info(QStringLiteral("手动描述文件包名校验通过：") + plan.currentBundleID, kPageSignStage);
    refreshCheck();
    checkCertificateInstallNeed(plan.folder);
    Q_EMIT changed();
}

void IPAExportPageModel::cancelBundleIDChange()
{
    m_manualFolderInProgress.reset();
    m_showBundleIDChangeAlert = false;
    // Bumping the generation drops any plan or apply result still in flight.
    ++m_manualSigningGeneration;
    m_pendingManualSigning.reset();
    m_isPreparingManualSigning = false;
    m_signingFolder.reset();
    m_shouldAutoInstallForSigningFolder = false;
    const QString message = QStringLiteral("已取消本次签名准备，工程包名未修改；请重新选择证书");
    m_signingPreparationError = message;
    m_logger->warn(message, kPageSignStage);
    refreshCheck();
    Q_EMIT changed();
}

void IPAExportPageModel::confirmBundleIDChange()
{
    m_showBundleIDChangeAlert = false;
    if (!m_pendingManualSigning) {
        Q_EMIT changed();
        return;
    }
    const Plan plan = *m_pendingManualSigning;
    m_pendingManualSigning.reset();
    // The current generation is captured without a bump, so only a later prepare, project change
    // or cancel makes this apply's result stale.
    const quint64 generation = m_manualSigningGeneration;
    Q_EMIT changed();

    auto applyPlan = m_services.applyPlan;
    QPointer<IPAExportPageModel> self(this);
    runTask<Plan>([=] { return applyPlan(plan); }, [=](std::optional<Plan> fresh, std::exception_ptr error) {
        if (!self || self->m_manualSigningGeneration != generation)
            return;
        if (!fresh) {
            self->manualSigningFailed(describeException(error));
            return;
        }
        // Logs the bundle ID before the change (from the confirmed plan) and after it (from the
        // applied plan).
        self->m_logger->info(QStringLiteral("工程包名已更新：") + plan.currentBundleID + QStringLiteral(" → ") + fresh->currentBundleID, kPageSignStage);
        self->acceptManualSigning(*fresh);
    });
}

void IPAExportPageModel::exportTypesChanged()
{
    // The download's error is cleared, so a failure under the new types raises the alert again
    // instead of matching the last one shown.
    if (m_usesAutomaticSigning && m_downloadedSigningFolder) {
        m_signingPreparationError.reset();
        m_lastPresentedSigningFailure.reset();
    }
    if (!m_usesAutomaticSigning && (m_signingFolder || m_manualFolderInProgress)) {
        // A folder still being checked is checked again for the new types; its first result is
        // stale by now and would be dropped, leaving the page waiting for ever.
        prepareManualSigning(m_signingFolder ? *m_signingFolder : *m_manualFolderInProgress);
        return;
    }
    refreshCheck();
    // The install need depends on the selected methods, so it is asked again, unless a download is
    // about to set a new folder.
    if (m_signingFolder && !m_isDownloadingSigning)
        checkCertificateInstallNeed(*m_signingFolder);
    Q_EMIT changed();
}

void IPAExportPageModel::checkCertificateInstallNeed(const QString& folder)
{
    // Asked only after a folder was freshly accepted, and not while a manual folder is being
    // prepared.
    if (!m_shouldAutoInstallForSigningFolder || m_isPreparingManualSigning)
        return;
    auto needs = m_services.needsCertificateInstall;
    const QList<ExportMethod> methods = selectedMethods();
    // Counts the queries in flight; applyCheckResult withholds failing verdicts while this count
    // is above zero.
    ++m_installNeedChecks;
    QPointer<IPAExportPageModel> self(this);
    runTask<bool>([=] { return needs(folder, methods); }, [=](std::optional<bool> answer, std::exception_ptr) {
        if (!self)
            return;
        --self->m_installNeedChecks;
        // A failed query is treated as no install needed.
        if (!answer || !*answer) {
            Q_EMIT self->changed();
            return;
        }
        // The question opens only if the folder is still the active one and has not been asked
        // about before.
        if (self->m_signingFolder == folder && self->m_autoInstallPromptedFolderPath != folder) {
            self->m_autoInstallPromptedFolderPath = folder;
            self->m_showInstallCertificateAlert = true;
        }
        Q_EMIT self->changed();
    });
}

void IPAExportPageModel::installCertificate()
{
    m_showInstallCertificateAlert = false;
    // The question is closed either way; without a folder, or during manual preparation, nothing
    // is installed.
    if (!m_signingFolder || m_isPreparingManualSigning) {
        Q_EMIT changed();
        return;
    }
    m_isInstallingCertificate = true;
    Q_EMIT changed();
    const QString folder = *m_signingFolder;
    auto install = m_services.installCertificate;
    // The worker gets its own reference to the logger, so the logger stays alive for the install
    // even if the page goes away.
    std::shared_ptr<Logger> logger = m_logger;
    QPointer<IPAExportPageModel> self(this);
    runTask<bool>([=] { return install(folder, *logger); }, [=](std::optional<bool> granted, std::exception_ptr error) {
        if (!self)
            return;
        self->m_isInstallingCertificate = false;
        // Any returned value means the certificate was installed, and false only adds a hint about
        // a possible keychain prompt; an exception takes the failure path.
        if (granted) {
            // Once the certificate is installed, the folder is not offered for installation again.
            self->m_shouldAutoInstallForSigningFolder = false;
            self->m_signingPreparationError.reset();
            self->m_installCertificateSuccessMessage = *granted
                ? QStringLiteral("签名证书已安装完成")
                : QStringLiteral("签名证书已安装完成，如后续系统弹出钥匙串授权提示请允许");
            self->m_showInstallCertificateSuccessAlert = true;
        } else {
            const QString description = describeException(error);
            self->m_signingPreparationError =
                QStringLiteral("本机签名证书安装失败：") + description + QStringLiteral("；可重新下载或手动选择证书目录");
            self->m_logger->error(QStringLiteral("签名证书自动安装失败：") + description, kPageSignStage);
        }
        // The check runs again, so the verdict held back during installation is produced and
        // logged.
        self->refreshCheck();
        Q_EMIT self->changed();
    });
}

void IPAExportPageModel::dismissInstallCertificateAlert()
{
    m_showInstallCertificateAlert = false;
    Q_EMIT changed();
}

void IPAExportPageModel::dismissInstallCertificateSuccessAlert()
{
    m_showInstallCertificateSuccessAlert = false;
    Q_EMIT changed();
}

void IPAExportPageModel::dismissGameResourcesBundleMismatchAlert()
{
    m_showGameResourcesBundleMismatchAlert = false;
    Q_EMIT changed();
}

void IPAExportPageModel::redownloadSigning()
{
    m_usesAutomaticSigning = true;
    // Forced, so an existing download or folder for the same key is replaced.
    startAutomaticSigning(true);
}

void IPAExportPageModel::setExportAdHoc(bool on)
{
    // Setting the same value does nothing, so no re-check or re-preparation runs.
    if (m_exportAdHoc == on)
        return;
    m_exportAdHoc = on;
    exportTypesChanged();
}

void IPAExportPageModel::setExportAppStore(bool on)
{
    if (m_exportAppStore == on)
        return;
    m_exportAppStore = on;
    exportTypesChanged();
}

// ---- project and app information -----------------------------------------------------------------

void IPAExportPageModel::beginChooseProject()
{
    m_analytics.trackElementUse(element("选择工程目录"), pageName());
}

void IPAExportPageModel::projectFolderChosen(const QString& folder)
{
    // The project can't be changed while an export runs.
    if (m_isRunning)
        return;
    cancelSigningDownload();
    discardDownloadedSigning();
    m_signingFolder.reset();
    m_shouldAutoInstallForSigningFolder = false;
    m_autoInstallPromptedFolderPath.reset();
    m_usesAutomaticSigning = true;
    m_signingPreparationError.reset();
    m_showSigningFailureAlert = false;
    m_lastPresentedSigningFailure.reset();
    m_lastSigningCheckLog.reset();
    m_structureResult.reset();
    // The bump drops any manual plan or apply still running for the old project.
    ++m_manualSigningGeneration;
    m_pendingManualSigning.reset();
    m_showBundleIDChangeAlert = false;
    // A manual preparation of the previous project is dropped with the generation above; it must
    // not leave the page waiting for it.
    m_isPreparingManualSigning = false;
    m_manualFolderInProgress.reset();
    m_projectBundleID.clear();
    // The previous project's schemes mean nothing here: the list empties at once (the picker stays
    // disabled until the new ones are read); its choice is only preferred if the new one has it.
    if (!m_selectedScheme.isEmpty())
        m_preferredScheme = m_selectedScheme;
    m_availableSchemes.clear();
    m_selectedScheme.clear();
    clearAppInfo();
    // The path is set before loading, so the load and the check use the new project.
    m_projectPath = folder;
    loadProjectMetadata();
    refreshCheck();
    Q_EMIT changed();
}

void IPAExportPageModel::clearAppInfo()
{
    // Resets the loading flag as well, so a caller that gives up on reading info also ends the
    // busy state.
    m_isLoadingAppInfo = false;
    m_originalAppInfo.reset();
    m_appDisplayName.clear();
    m_marketingVersion.clear();
    m_buildNumber.clear();
    Q_EMIT changed();
}

void IPAExportPageModel::loadProjectMetadata()
{
    // With no project, the schemes and info are cleared and the check is refreshed.
    if (!m_projectPath) {
        m_availableSchemes.clear();
        m_selectedScheme.clear();
        clearAppInfo();
        refreshCheck();
        return;
    }
    m_isLoadingAppInfo = true;
    const quint64 generation = ++m_appInfoLoadGeneration;
    // The current scheme wins; after a project change, the previous project's scheme, saved as
    // preferred, is tried instead.
    const QString preferred = m_selectedScheme.isEmpty() ? m_preferredScheme : m_selectedScheme;
    m_isReadingProjectMetadata = true;
    Q_EMIT changed();

    struct Metadata {
        QStringList schemes;
        QString scheme;
        std::optional<AppBuildInfo> info;
        QString bundleID;
    };
    const QString folder = *m_projectPath;
    const IPAExportServices services = m_services;
    QPointer<IPAExportPageModel> self(this);
    runTask<Metadata>(
        [=] {
            Metadata metadata;
            metadata.schemes = services.availableSchemes(folder);
            // Uses the preferred scheme when the project has it, else the first one. value(0)
            // gives an empty name for a project with no schemes, and then nothing more is read.
            metadata.scheme = metadata.schemes.contains(preferred) ? preferred : metadata.schemes.value(0);
            if (!metadata.scheme.isEmpty()) {
                // Failures reading the app info or the bundle ID are each swallowed, so the scheme
                // list still arrives; only a failure while listing schemes fails the whole read.
                try {
                    metadata.info = services.readAppInfo(folder, metadata.scheme);
                } catch (...) {
                }
                try {
                    metadata.bundleID = services.readBundleIdentifier(folder, metadata.scheme);
                } catch (...) {
                }
            }
            return metadata;
        },
        [=](std::optional<Metadata> metadata, std::exception_ptr error) {
            // Dropped when a newer load has started or the project has changed.
            if (!self || self->m_appInfoLoadGeneration != generation || self->m_projectPath != folder)
                return;
            self->m_isReadingProjectMetadata = false;
            if (!metadata) {
                self->m_signingPreparationError = QStringLiteral("工程信息读取失败：") + describeException(error);
                self->m_availableSchemes.clear();
                self->m_selectedScheme.clear();
                self->clearAppInfo();
                self->refreshCheck();
                Q_EMIT self->changed();
                return;
            }
            self->m_projectBundleID = metadata->bundleID;
            self->m_availableSchemes = metadata->schemes;
            self->m_selectedScheme = metadata->scheme;
            self->m_isLoadingAppInfo = false;
            // Missing info leaves the fields empty and hasAppInfoChanges false.
            if (!metadata->info) {
                self->clearAppInfo();
            } else {
                self->m_originalAppInfo = metadata->info;
                self->m_appDisplayName = metadata->info->displayName;
                self->m_marketingVersion = metadata->info->marketingVersion;
                self->m_buildNumber = metadata->info->buildNumber;
            }
            // Signing starts only after the scheme is known, because the request key and the
            // download need it.
            if (self->m_usesAutomaticSigning)
                self->startAutomaticSigning(false);
            self->refreshCheck();
            Q_EMIT self->changed();
        });
}

void IPAExportPageModel::reloadAppInfo()
{
    // Without a project or scheme the fields are cleared, which also ends any loading state.
    if (!m_projectPath || m_selectedScheme.isEmpty()) {
        clearAppInfo();
        return;
    }
    m_isLoadingAppInfo = true;
    const quint64 generation = ++m_appInfoLoadGeneration;
    const QString folder = *m_projectPath;
    const QString scheme = m_selectedScheme;
    Q_EMIT changed();
    auto read = m_services.readAppInfo;
    QPointer<IPAExportPageModel> self(this);
    runTask<AppBuildInfo>([=] { return read(folder, scheme); }, [=](std::optional<AppBuildInfo> info, std::exception_ptr) {
        // A result for an older load, project or scheme is dropped.
        if (!self || self->m_appInfoLoadGeneration != generation || self->m_projectPath != folder || self->m_selectedScheme != scheme)
            return;
        // A read failure clears the fields.
        if (!info) {
            self->clearAppInfo();
            return;
        }
        self->m_isLoadingAppInfo = false;
        self->m_originalAppInfo = info;
        self->m_appDisplayName = info->displayName;
        self->m_marketingVersion = info->marketingVersion;
        self->m_buildNumber = info->buildNumber;
        Q_EMIT self->changed();
    });
}

void IPAExportPageModel::schemeChanged(const QString& scheme)
{
    // While the project's schemes are read, a choice would name a scheme of the previous project
    // and drop the read's result.
    if (m_isRunning || m_isReadingProjectMetadata || scheme == m_selectedScheme)
        return;
    // The scheme is set first, because reloadAppInfo, startAutomaticSigning and
    // prepareManualSigning all read it.
    m_selectedScheme = scheme;
    reloadAppInfo();
    if (m_usesAutomaticSigning)
        startAutomaticSigning(false);
    else if (m_signingFolder || m_manualFolderInProgress)
        // As for the export types: a folder still being checked is checked again for this scheme.
        prepareManualSigning(m_signingFolder ? *m_signingFolder : *m_manualFolderInProgress);
    refreshCheck();
    Q_EMIT changed();
}

void IPAExportPageModel::setAppDisplayName(const QString& value)
{
    // Values are stored as typed; trimming and validation happen when they are read.
    m_appDisplayName = value;
    Q_EMIT changed();
}

void IPAExportPageModel::setMarketingVersion(const QString& value)
{
    m_marketingVersion = value;
    Q_EMIT changed();
}

void IPAExportPageModel::setBuildNumber(const QString& value)
{
    m_buildNumber = value;
    Q_EMIT changed();
}

void IPAExportPageModel::restoreDefaultAppInfo()
{
    // Tracked even when nothing has been loaded to restore.
    m_analytics.trackElementUse(element("恢复默认配置"), pageName());
    if (!m_originalAppInfo)
        return;
    m_appDisplayName = m_originalAppInfo->displayName;
    m_marketingVersion = m_originalAppInfo->marketingVersion;
    m_buildNumber = m_originalAppInfo->buildNumber;
    Q_EMIT changed();
}

// ---- the export job ----------------------------------------------------------------------------------

void IPAExportPageModel::checkGameResources(const QString& projectRoot, const QString& bundleID, Logger& logger)
{
    // Skipped when the project has no game_resources folder or there is no bundle ID to compare.
    const QString folder = QDir(projectRoot).filePath(QStringLiteral("game_resources"));
    if (!QFileInfo(folder).isDir() || bundleID.isEmpty())
        return;
    QDir dir(folder);
    // An unreadable folder aborts the export instead of skipping the check.
    if (!dir.isReadable())
        throw SystemError(QStringLiteral("无法读取目录：") + folder);
    QStringList files;
    // Hidden and system entries are listed too; directories are skipped, and the suffix match
    // ignores case, so "x.BIN" counts.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)) {
        if (entry.isDir())
            continue;
        if (entry.suffix().toLower() == QLatin1String("bin"))
            files << entry.fileName();
    }
    if (files.isEmpty())
        return;
    // Sorted so the choice among several files is stable: with "b.bin" and "a.bin", the first,
    // "a.bin", is used.
    files.sort();
    if (files.size() > 1)
        logger.info(QStringLiteral("检测到多个加密包名文件，使用：") + files.first(), QStringLiteral("AppInfo"));
    // completeBaseName drops only the last suffix, so "com.example.game.bin" yields
    // "com.example.game", which is then compared with the bundle ID.
    const QString resourceID = QFileInfo(files.first()).completeBaseName();
    if (resourceID == bundleID)
        return;
    const QString message = QStringLiteral("当前资源加密包名为") + resourceID + QStringLiteral("，工程导出包名为") + bundleID
        + QStringLiteral("，不一致，导出的包无法运行，请确认后再执行");
    logger.error(message, QStringLiteral("AppInfo"));
    // The specific error type lets the job's completion open the mismatch alert.
    throw GameResourcesMismatchError(message);
}

bool IPAExportPageModel::startExport()
{
    // Returns false without side effects when a precondition is missing.
    if (!m_projectPath || !m_signingFolder || appInfoValidationMessage() || m_isRunning || m_isPreparingManualSigning)
        return false;
    // Another page's job (or a window and a command line in one process) must not overlap.
    if (m_executionState.isRunning())
        return false;

    const QString root = *m_projectPath;
    const QString signingFolder = *m_signingFolder;
    const QList<ExportMethod> methods = selectedMethods();
    const QString scheme = m_selectedScheme;
    // The export checks and works on the folder as it is when it starts.
    const Project reading = ProjectReader::read(root);
    // The check runs synchronously here with the same inputs as refreshCheck, so the decision
    // rests on the folder's current state rather than the last polled verdict.
    const IPAExportStructureCheckResult result =
        m_services.check(reading, signingFolder, methods, m_signingFolder == m_downloadedSigningFolder, scheme);
    m_project = reading;
    m_structureResult = result;
    Q_EMIT changed();
    if (!result.isValid) {
        // A blocked export logs only the problem lines.
        m_logger->error(QStringLiteral("导出已阻止：") + problemLines(result.messages).join(QStringLiteral("；")), kPageSignStage);
        return false;
    }

    const ProjectSummary summary = reading.summary;
    m_analytics.trackElementUse(element("开始导出"), pageName(), summary);
    // The log is cleared before the job, so it shows only this run.
    m_logger->clear();
    m_isRunning = true;
    m_lastExportedIPAs.clear();
    // The shared execution state is set before the job is queued, so a second start anywhere sees
    // it busy at once.
    m_executionState.setRunning(true);
    Q_EMIT changed();

    const AppBuildInfo info = editedAppInfo();
    const IPAExportServices services = m_services;
    std::shared_ptr<Logger> logger = m_logger;
    // Written by the worker and read in the completion once the work has ended.
    auto generated = std::make_shared<QStringList>();
    auto lock = JobProjectLock::make();
    auto work = [=] {
        // The project lock is taken on the worker, so waiting for it does not block the interface;
        // done releases it whether the job succeeded or failed.
        lock->take(root, jobName());
        Logger& log = *logger;
        bool wroteBack = false;
        try {
            log.info(QStringLiteral("开始导出 IPA"), QStringLiteral("START"));
            const XcodeProjectInfo project = services.locateProject(root, scheme);
            log.info(QStringLiteral("已检测到 .xcodeproj：") + QUrl::fromLocalFile(project.xcodeprojPath + QLatin1Char('/')).toString(),
                     QStringLiteral("ProjectInfo"));
            log.info(QStringLiteral("已检测到 Scheme：") + project.scheme, QStringLiteral("XcodeProject"));
            // Without Xcode nothing can be built: that is found out before the project is touched.
            std::optional<XcodeToolchain> toolchain;
            if (services.findToolchain)
                toolchain = services.findToolchain(log);

            log.info(QStringLiteral("写回应用信息：") + info.displayName + QStringLiteral(" / ") + info.marketingVersion
                         + QStringLiteral(" / ") + info.buildNumber,
                     QStringLiteral("AppInfo"));
            // Set before updateAppInfo, so a failure inside the write-back still logs the warning.
            wroteBack = true;
            services.updateAppInfo(project.xcodeprojPath, project.scheme, info);

            services.preExportAdConfig(reading, log);

            QList<SigningConfig> signings;
            // One signing config per selected method, in selectedMethods order.
            for (ExportMethod method : methods)
                signings << services.prepareSigningConfig(signingFolder, method, log);

            // The game resources are compared with the first config's bundle ID; with no configs,
            // an empty ID skips the check.
            checkGameResources(root, signings.isEmpty() ? QString() : signings.first().bundleID, log);

            // Output goes next to the project folder: "/work/Game" writes to "/work/IPAOutput".
            const QString outputDir = QFileInfo(QDir::cleanPath(root)).dir().filePath(QStringLiteral("IPAOutput"));
            *generated = services.runExport(IPAExportConfig{project, info, signings, outputDir, toolchain}, log);
        } catch (...) {
            // The project is not rolled back: what was written to it stays for the next attempt.
            if (wroteBack)
                log.warn(QStringLiteral("工程中已写回的应用信息、广告配置和签名设置保持不变"), QStringLiteral("AppInfo"));
            log.sync();
            throw;
        }
        log.sync();
    };
    QPointer<IPAExportPageModel> self(this);
    ExecutionState* executionState = &m_executionState;
    Analytics* analytics = &m_analytics;
    auto done = [=](std::exception_ptr error) {
        // The lock is released first, before anything that touches the page.
        lock->release();
        if (error) {
            // The failure is logged through the shared logger even when the page is gone.
            logger->error(QStringLiteral("导出失败：") + describeException(error), QStringLiteral("ERROR"));
            if (self) {
                try {
                    std::rethrow_exception(error);
                } catch (const GameResourcesMismatchError& mismatch) {
                    self->m_gameResourcesBundleMismatchMessage = mismatch.description();
                    self->m_showGameResourcesBundleMismatchAlert = true;
                } catch (...) {
                }
            }
        } else if (self) {
            // The written values become the baseline for hasAppInfoChanges.
            self->m_originalAppInfo = info;
            self->m_lastExportedIPAs = *generated;
        }
        if (self) {
            analytics->trackElementUse(element(error ? "执行失败" : "执行成功"), pageName(), summary);
            self->m_isRunning = false;
        }
        // The shared state is cleared even if the page is gone, so other jobs are not blocked.
        executionState->setRunning(false);
        if (self) {
            Q_EMIT self->changed();
            // exportFinished reports success as a boolean, after changed() has been sent.
            Q_EMIT self->exportFinished(!error);
        }
    };
    runOnWorker(QCoreApplication::instance(), std::move(work), std::move(done));
    return true;
}

} // namespace corvane
