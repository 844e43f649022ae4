#include "XcodeProjAutoUpdater.h"

#include "core/Error.h"
#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace corvane {

const QString XcodeProjAutoUpdater::kErrorDomain = QStringLiteral("XcodeProj");

namespace {

const QString kXcodeprojStage = QStringLiteral("XCODEPROJ");

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw SystemError(file.errorString() + QStringLiteral("：") + path);
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw SystemError(why + QStringLiteral("：") + path);
    }
    if (!file.commit())
        throw SystemError(file.errorString() + QStringLiteral("：") + path);
}

QString fullPath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

XcodeProjAutoUpdater::XcodeProjAutoUpdater(Logger* logger, CancelToken cancel)
    : m_logger(logger), m_cancel(std::move(cancel))
{
}

XcodeProjAutoUpdater::InputFiles XcodeProjAutoUpdater::writeInputFiles(const QString& projectRoot,
                                                                       const QList<BuildAction>& actions,
                                                                       const TemplateProjectPolicy& policy)
{
    const QString parent = QFileInfo(fullPath(projectRoot)).absolutePath();
    InputFiles files{parent + QStringLiteral("/build_actions.json"), parent + QStringLiteral("/project_policy.json")};
    writeAtomically(files.buildActionsPath, encodeBuildActions(actions));
    writeAtomically(files.policyPath, policy.toJson());
    return files;
}

XcodeProjAutoUpdater::InputFiles XcodeProjAutoUpdater::update(const UpdateContext& context)
{
    const InputFiles files = writeInputFiles(context.projectRoot, context.buildActions, context.policy);
    run(context.projectRoot, files.buildActionsPath, files.policyPath, context.sdkRoot);
    return files;
}

QString XcodeProjAutoUpdater::locateScript(const QString& name) const
{
    const QString path = Settings::current().scriptPath(name);
    if (QFileInfo(path).isFile())
        return path;
    const QString message = QStringLiteral("缺少 Ruby 脚本：") + name + QStringLiteral(".rb");
    if (m_logger)
        m_logger->error(message, QStringLiteral("RUBY"));
    throw DomainError(kErrorDomain, -100, message);
}

void XcodeProjAutoUpdater::run(const QString& projectRoot, const QString& buildActionsPath, const QString& policyPath,
                               const QString& templateRoot)
{
    // The scripts get full paths: their working folder is not the project's.
    const QString project = fullPath(projectRoot);
    const QString actions = fullPath(buildActionsPath);
    const QString policy = fullPath(policyPath);
    const QString sdk = fullPath(templateRoot);
    auto info = [this](const QString& message) {
        if (m_logger)
            m_logger->info(message, kXcodeprojStage);
    };
    auto runScript = [this](const QString& script, const QStringList& arguments) {
        ScriptRunner::run(ScriptExecutable::ruby, script, arguments, m_logger, kXcodeprojStage, true, m_cancel);
    };

    info(QStringLiteral("开始修改 Xcode 工程"));

    const QString autoUpdate = locateScript(QStringLiteral("auto_update_xcodeproj"));
    info(QStringLiteral("使用脚本：") + QFileInfo(autoUpdate).fileName());
    info(QStringLiteral("第 1 轮同步"));
    runScript(autoUpdate, {project, actions, policy});
    info(QStringLiteral("第 2 轮收敛"));
    runScript(autoUpdate, {project, actions, policy});

    const QString repair = locateScript(QStringLiteral("repair_managed_build_phase_refs"));
    info(QStringLiteral("使用脚本：") + QFileInfo(repair).fileName());
    runScript(repair, {project, policy});

    const QString versions = locateScript(QStringLiteral("sync_project_versions"));
    info(QStringLiteral("使用脚本：") + QFileInfo(versions).fileName());
    runScript(versions, {project, sdk});

    info(QStringLiteral("Xcode 工程配置完成"));
}

} // namespace corvane
