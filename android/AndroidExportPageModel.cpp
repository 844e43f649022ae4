/*
 * Drives the Android export page. Choosing a folder reads the project, takes its version fields
 * and starts a polled structure check. Each pass of that check builds its own reading of the
 * folder and hands it back here together with its result. Setting a package type restarts the
 * check, and the version fields only feed the export. start() turns the fields into an
 * AndroidExportConfig and runs the export on a worker under a project lock. Its end is handled on
 * the application object, which clears this page's running state and the process-wide
 * ExecutionState flag.
 */
#include "android/AndroidExportPageModel.h"

#include "backend/Analytics.h"
#include "core/Error.h"
#include "core/ExecutionState.h"
#include "core/Job.h"
#include "core/ProjectLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace corvane {

namespace {

// Builds the analytics element name as page name, dash, action, e.g. "APK/AAB导出-开始导出".
QString element(const char* action)
{
    return AndroidExportPageModel::pageName() + QLatin1Char('-') + QString::fromUtf8(action);
}

} // namespace

AndroidExportPageModel::AndroidExportPageModel(ExecutionState& executionState, Analytics& analytics,
                                               std::chrono::milliseconds pollingInterval, QObject* parent)
    : QObject(parent),
      m_executionState(executionState),
      m_analytics(analytics),
      m_logger(new Logger, [](Logger* logger) { logger->deleteLater(); }),
      m_polling(pollingInterval)
{
}

AndroidExportPageModel::~AndroidExportPageModel() = default;

bool AndroidExportPageModel::canExport() const
{
    // A check result must exist and be valid, so nothing can start before the first pass has
    // delivered. The version fields are only tested for being non-empty here; their values are
    // compared later, against the built package.
    return m_structureResult && m_structureResult->isValid && !m_running && (m_exportAAB || m_exportAPK)
        && !m_versionName.isEmpty() && !m_versionCode.isEmpty();
}

bool AndroidExportPageModel::isVersionModified() const
{
    return m_versionName != m_originalVersionName || m_versionCode != m_originalVersionCode;
}

std::optional<QStringList> AndroidExportPageModel::visibleCheckLines() const
{
    // Nothing is shown before a folder is chosen or before its first check has delivered.
    if (!m_projectPath || !m_structureResult)
        return std::nullopt;
    if (!m_structureResult->isValid)
        return m_structureResult->messages;
    QStringList shown;
    for (const QString& line : m_structureResult->messages)
        if (line.contains(QStringLiteral("✅")) || line.contains(QStringLiteral("🎯")) || line.contains(QStringLiteral("📦")))
            shown << line;
    return shown;
}

QString AndroidExportPageModel::outputDirFor(const QString& projectPath)
{
    // The path is cleaned before its parent is taken, so a trailing slash does not count as a
    // level. For example, "/work/game/" becomes "/work/game", whose parent is "/work", giving
    // "/work/AndroidExport".
    const QFileInfo project(QDir::cleanPath(QFileInfo(projectPath).absoluteFilePath()));
    return QDir::cleanPath(project.absolutePath() + QStringLiteral("/AndroidExport"));
}

void AndroidExportPageModel::beginChooseFolder()
{
    m_analytics.trackElementUse(element("选择工程目录"), pageName());
}

void AndroidExportPageModel::chooseFolder(const QString& path)
{
    // Ignored while this page's export runs, like the other input setters, so that the reading and
    // the versions the job started from stay in place.
    if (m_running)
        return;
    m_projectPath = path;
    // loadVersions reads m_project, so the reading must be stored first.
    m_project = ProjectReader::read(path);
    loadVersions();
    Q_EMIT projectPathChanged();
    Q_EMIT inputsChanged();
    startPolling();
}

void AndroidExportPageModel::loadVersions()
{
    // The versions of the reading taken when the folder was chosen: the fields start from them and
    // "恢复默认" returns to them, whatever the folder holds later.
    const GradleProjectFacts& gradle = m_project->gradle;
    // A version missing from the Gradle facts becomes an empty field, which keeps canExport()
    // false until the user fills it in.
    m_versionCode = m_originalVersionCode = gradle.versionCode.value_or(QString());
    m_versionName = m_originalVersionName = gradle.versionName.value_or(QString());
}

void AndroidExportPageModel::startPolling()
{
    // The type boxes can be toggled before any folder is chosen; then nothing is checked and any
    // old result is cleared.
    if (!m_projectPath) {
        m_polling.stop();
        m_structureResult.reset();
        Q_EMIT structureResultChanged();
        return;
    }
    // The check gets copies of the folder, the ticked types and the locations rather than the
    // page. A later change therefore reaches the check only through another startPolling call,
    // which each setter makes.
    const QString root = *m_projectPath;
    const bool aab = m_exportAAB;
    const bool apk = m_exportAPK;
    const std::optional<AndroidToolLocations> locations = m_locations;
    m_polling.start(
        [root, aab, apk, locations] {
            // With no locations set, they are read from the settings on every pass, so a settings
            // change shows up at the next pass.
            const AndroidEnvironmentProvisioner probes(locations ? *locations : AndroidToolLocations::fromSettings());
            Project project = ProjectReader::read(root);
            AndroidExportStructureCheckResult result = checkAndroidExportStructure(project, aab, apk, &probes);
            return CheckedProject{std::move(project), std::move(result)};
        },
        [](const CheckedProject& checked) { return checked.result.isValid; },
        [this](const CheckedProject& checked) {
            // The page keeps the reading that the result was made on, so project() and
            // structureResult() always describe the same reading.
            m_project = checked.project;
            m_structureResult = checked.result;
            Q_EMIT structureResultChanged();
        });
}

void AndroidExportPageModel::setExportAPK(bool on)
{
    // An unchanged value returns early, so the poll is not restarted for nothing.
    if (m_running || on == m_exportAPK)
        return;
    m_exportAPK = on;
    Q_EMIT inputsChanged();
    startPolling();
}

void AndroidExportPageModel::setExportAAB(bool on)
{
    if (m_running || on == m_exportAAB)
        return;
    m_exportAAB = on;
    Q_EMIT inputsChanged();
    startPolling();
}

void AndroidExportPageModel::setVersionName(const QString& text)
{
    // The version setters do not restart polling, because the check does not take the versions.
    if (text == m_versionName)
        return;
    m_versionName = text;
    Q_EMIT inputsChanged();
}

void AndroidExportPageModel::setVersionCode(const QString& text)
{
    if (text == m_versionCode)
        return;
    m_versionCode = text;
    Q_EMIT inputsChanged();
}

void AndroidExportPageModel::restoreDefaults()
{
    m_versionName = m_originalVersionName;
    m_versionCode = m_originalVersionCode;
    Q_EMIT inputsChanged();
}

bool AndroidExportPageModel::start()
{
    // The button follows canExport(); a late click (or another page's job) must not start a second job.
    if (!m_projectPath || !canExport() || m_executionState.isRunning())
        return false;
    const QString root = *m_projectPath;
    // The export works on the folder as it is when it starts.
    Project project = ProjectReader::read(root);
    // The summary is copied because it goes both to the start event and, through the done handler,
    // to the success or failure event.
    const ProjectSummary summary = project.summary;
    m_analytics.trackElementUse(element("开始导出"), pageName(), summary);

    // The log is cleared so that it holds only this run's lines.
    m_logger->clear();
    m_running = true;
    Q_EMIT runningChanged(true);
    // The process-wide flag makes other pages' start calls return false while this job runs.
    m_executionState.setRunning(true);

    AndroidExportConfig config;
    config.project = std::move(project);
    config.versionName = m_versionName;
    config.versionCode = m_versionCode;
    if (m_exportAAB)
        config.exportTypes << AndroidExportType::aab;
    if (m_exportAPK)
        config.exportTypes << AndroidExportType::apk;
    config.outputDir = outputDirFor(root);

    // The page may be destroyed while the export runs. The progress callback runs on the worker
    // and posts to the page's thread, so the pointer is checked before posting and again when the
    // posted call runs.
    QPointer<AndroidExportPageModel> page(this);
    const AndroidEnvironmentProvisioner::ProgressFn progress =
        [page](AndroidEnvironmentProvisioner::Component component, qint64 written, qint64 expected) {
            if (!page)
                return;
            post(page.data(), [page, component, written, expected] {
                if (!page)
                    return;
                // A negative byte count ends the progress display; any other value replaces it.
                if (written < 0)
                    page->m_progress.reset();
                else
                    page->m_progress = DownloadProgress{component, written, expected};
                Q_EMIT page->downloadProgressChanged();
            });
        };

    // A function set by a host or test takes precedence. The default one captures copies of the
    // locations, the reveal function and the ad download, so setters called during the run do not
    // affect it.
    ExportFn exportFn = m_export;
    if (!exportFn) {
        const std::optional<AndroidToolLocations> locations = m_locations;
        const AndroidExportExecutor::RevealFn reveal = m_reveal;
        const AdConfigPackageDownload adConfigDownload = m_adConfigDownload;
        exportFn = [locations, reveal, adConfigDownload](const AndroidExportConfig& config, Logger& logger,
                                                         const AndroidEnvironmentProvisioner::ProgressFn& onProgress) {
            // The provisioner lives on the worker's stack for the whole run() call. The executor
            // only holds its address and is a temporary that ends before it.
            AndroidEnvironmentProvisioner provisioner(locations ? *locations : AndroidToolLocations::fromSettings(), &logger);
            provisioner.setProgressHandler(onProgress);
            AndroidExportExecutor::Services services;
            services.provisioner = &provisioner;
            services.adConfigDownload = adConfigDownload;
            services.reveal = reveal;
            AndroidExportExecutor(config, logger, services).run();
        };
    }

    std::shared_ptr<Logger> logger = m_logger;
    ExecutionState* executionState = &m_executionState;
    Analytics* analytics = &m_analytics;
    // One lock is shared by both lambdas: it is taken on the worker before the export runs and
    // released first thing in the done handler, whatever the outcome.
    auto lock = JobProjectLock::make();
    auto work = [config, logger, exportFn, progress, lock] {
        lock->take(config.project.root, jobName());
        // The export's lines must be in the log before the verdict line that follows them.
        try {
            exportFn(config, *logger, progress);
        } catch (...) {
            logger->sync();
            throw;
        }
        logger->sync();
    };
    // The end is handled on the application object: the global flag must come down when the job
    // really ends, even if the page is gone by then.
    auto done = [page, logger, executionState, analytics, summary, lock](std::exception_ptr error) {
        lock->release();
        if (error)
            logger->error(QStringLiteral("导出失败：") + describeException(error), QStringLiteral("ERROR"));
        else
            logger->info(QStringLiteral("🎉🎉🎉 Android 导出完成 🎉🎉🎉"), QStringLiteral("DONE"));
        // Page state and the outcome event are only touched while the page still exists. The
        // verdict line is logged either way, since the logger is shared.
        if (page) {
            analytics->trackElementUse(element(error ? "执行失败" : "执行成功"), pageName(), summary);
            page->m_running = false;
            page->m_progress.reset();
            Q_EMIT page->downloadProgressChanged();
            Q_EMIT page->runningChanged(false);
        }
        // Both running flags come down before finished is emitted, so a handler of finished can
        // call start() again.
        executionState->setRunning(false);
        if (page)
            Q_EMIT page->finished(!error);
    };
    runOnWorker(QCoreApplication::instance(), std::move(work), std::move(done));
    return true;
}

} // namespace corvane
