#include "cocos/CocosEncryptionPageModel.h"

#include "backend/Analytics.h"
#include "cocos/CocosEncryptionExecutor.h"
#include "cocos/CocosImportCheck.h"
#include "core/Error.h"
#include "core/ExecutionState.h"
#include "core/Job.h"
#include "core/ProjectLock.h"

#include <QCoreApplication>
#include <QPointer>

namespace corvane {

namespace {

QString element(const char* action)
{
    return CocosEncryptionPageModel::pageName() + QLatin1Char('-') + QString::fromUtf8(action);
}

} // namespace

CocosEncryptionPageModel::CocosEncryptionPageModel(ExecutionState& executionState, Analytics& analytics,
                                                   std::chrono::milliseconds pollingInterval, QObject* parent)
    : QObject(parent),
      m_executionState(executionState),
      m_analytics(analytics),
      m_logger(new Logger, [](Logger* logger) { logger->deleteLater(); }),
      m_import([](const QString& root, const QString& gameResources, CocosEngineVersion version, Logger& logger) {
          CocosEncryptionExecutor(root, gameResources, version, logger).run();
      }),
      m_polling(pollingInterval)
{
}

CocosEncryptionPageModel::~CocosEncryptionPageModel() = default;

bool CocosEncryptionPageModel::canStart() const
{
    return m_structureResult && m_structureResult->isValid && !m_running;
}

void CocosEncryptionPageModel::beginChooseFolder()
{
    m_analytics.trackElementUse(element("选择工程目录"), pageName());
}

void CocosEncryptionPageModel::chooseFolder(const QString& path)
{
    if (m_running)
        return;
    m_projectPath = path;
    m_logger->clear();
    // The generation is decided once, when the folder is chosen; the page shows it.
    m_engineVersion = ProjectReader::readCocosDecryptionTarget(path).generation;
    Q_EMIT projectPathChanged();
    startPolling();
}

void CocosEncryptionPageModel::startPolling()
{
    if (!m_projectPath) {
        m_polling.stop();
        m_structureResult.reset();
        Q_EMIT structureResultChanged();
        return;
    }
    const QString root = *m_projectPath;
    m_polling.start(
        [root] {
            Project project = ProjectReader::read(root);
            ProjectStructureCheckResult result = checkCocosImport(project);
            return CheckedProject{std::move(project), std::move(result)};
        },
        [](const CheckedProject& checked) { return checked.result.isValid; },
        [this](const CheckedProject& checked) {
            m_project = checked.project;
            m_structureResult = checked.result;
            Q_EMIT structureResultChanged();
        });
}

bool CocosEncryptionPageModel::start()
{
    // The button follows canStart(); a late click (or another page's job) must not start a second job.
    if (!m_projectPath || !canStart() || m_executionState.isRunning())
        return false;
    const QString root = *m_projectPath;
    // The import works on the folder as it is when it starts.
    const Project project = ProjectReader::read(root);
    const ProjectSummary summary = project.summary;
    m_analytics.trackElementUse(element("开始执行"), pageName(), summary);

    m_logger->clear();
    m_running = true;
    Q_EMIT runningChanged(true);
    m_executionState.setRunning(true);

    const CocosEngineVersion version = m_engineVersion;
    std::shared_ptr<Logger> logger = m_logger;
    ImportFn import = m_import;
    QPointer<CocosEncryptionPageModel> page(this);
    ExecutionState* executionState = &m_executionState;
    Analytics* analytics = &m_analytics;

    const QString gameResources = project.cocos.gameResources;
    auto lock = JobProjectLock::make();
    auto work = [root, gameResources, version, logger, import, lock] {
        lock->take(root, jobName());
        // The import's lines must be in the log before the verdict line that follows them.
        try {
            import(root, gameResources, version, *logger);
        } catch (...) {
            logger->sync();
            throw;
        }
        logger->sync();
    };
    // The end is handled on the application object, not the page: the global flag must come down
    // when the job really ends, even if the page is gone by then.
    auto done = [page, logger, executionState, analytics, summary, lock](std::exception_ptr error) {
        lock->release();
        if (error) {
            logger->error(QStringLiteral("执行失败：") + describeException(error), QStringLiteral("ERROR"));
        } else {
            logger->info(QStringLiteral("🎉🎉🎉 Cocos 加密资源导入完成 🎉🎉🎉"), QStringLiteral("DONE"));
        }
        if (page) {
            analytics->trackElementUse(element(error ? "执行失败" : "执行成功"), pageName(), summary);
            page->m_running = false;
            Q_EMIT page->runningChanged(false);
        }
        executionState->setRunning(false);
        if (page)
            Q_EMIT page->finished(!error);
    };
    runOnWorker(QCoreApplication::instance(), std::move(work), std::move(done));
    return true;
}

} // namespace corvane
