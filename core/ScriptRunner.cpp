#include "ScriptRunner.h"

#include "Logger.h"
#include "Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QStringDecoder>

namespace corvane {

ShellError::ShellError(Kind kind, qint32 code, QString output, QString description)
    : Error(std::move(description)), m_kind(kind), m_code(code), m_output(std::move(output))
{
}

ShellError ShellError::commandFailed(qint32 code, const QString& output)
{
    return ShellError(Kind::commandFailed, code, output,
                      QStringLiteral("Shell 命令执行失败（exit ") + QString::number(code) + QStringLiteral("）\n") + output);
}

ShellError ShellError::invalidArguments()
{
    return ShellError(Kind::invalidArguments, 0, QString(), QStringLiteral("Shell 参数为空"));
}

namespace {

const QString kRubyEncodingOption = QStringLiteral("-EUTF-8:UTF-8");

// Exit status of a finished child; a child killed by a signal has no status of its own, and
// must never read as success.
int exitStatusOf(const QProcess& process)
{
    if (process.exitStatus() == QProcess::CrashExit)
        return process.exitCode() != 0 ? process.exitCode() : -1;
    return process.exitCode();
}

// Starts `program` with standard input empty; throws SystemError when it cannot be started.
void startWithEmptyInput(QProcess& process, const QString& program, const QStringList& arguments,
                         const QString& workingDirectory, const QProcessEnvironment& environment,
                         QProcess::ProcessChannelMode channels)
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(channels);
    process.start();
    if (!process.waitForStarted(-1))
        throw SystemError(process.errorString());
}

// Reads a started child until it ends, handing what arrives to `drain` as it comes (so that its
// pipes never fill up and stall it). A raised `cancel` stops the child (politely, then for good)
// and throws after the last output was read.
void waitReading(QProcess& process, const std::function<void()>& drain, const CancelToken& cancel)
{
    while (process.state() != QProcess::NotRunning) {
        if (cancel.isCancelled()) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(-1);
            }
            drain();
            throw CancelledError(QStringLiteral("任务已取消"));
        }
        if (process.waitForReadyRead(100))
            drain();
    }
    drain();
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Runs `program` with `arguments`, output discarded; true when it starts and exits with 0.
bool runsSuccessfully(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return false;
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool gemLoads(const QString& ruby, const QString& gem, const QString& extraLoadPath)
{
    QStringList args;
    if (!extraLoadPath.isEmpty())
        args << QStringLiteral("-I") << extraLoadPath;
    args << QStringLiteral("-e") << (QStringLiteral("require '") + gem + QStringLiteral("'"));
    return runsSuccessfully(ruby, args);
}

// Whether children must load our own Ruby layer, per interpreter. The answer cannot change while
// the application runs, and asking costs a Ruby start, so it is remembered.
bool rubyNeedsLayer(const QString& ruby, const QString& layerDir)
{
    static QMutex mutex;
    static QHash<QString, bool> cache;
    const QString key = ruby + QLatin1Char('\n') + layerDir;
    {
        QMutexLocker lock(&mutex);
        const auto it = cache.constFind(key);
        if (it != cache.constEnd())
            return *it;
    }
    const bool needs = !gemLoads(ruby, QStringLiteral("xcodeproj"), QString())
        && QFileInfo::exists(layerDir + QStringLiteral("/xcodeproj.rb"));
    QMutexLocker lock(&mutex);
    cache.insert(key, needs);
    return needs;
}

} // namespace

QStringList ScriptRunner::rubyCandidates(const QString& homeDir)
{
    return {QStringLiteral("/opt/homebrew/bin/ruby"), QStringLiteral("/usr/local/bin/ruby"),
            homeDir + QStringLiteral("/.rbenv/shims/ruby")};
}

bool ScriptRunner::interpreterWorks(const QString& program)
{
    return runsSuccessfully(program, {QStringLiteral("-e"), QString()});
}

QString ScriptRunner::resolveRuby(const QStringList& candidates, const QString& fallback)
{
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable() && interpreterWorks(candidate))
            return candidate;
    }
    return fallback;
}

QString ScriptRunner::resolveRuby()
{
    const Settings& settings = Settings::current();
    if (settings.tools.isOverridden(Tool::ruby))
        return settings.tools.path(Tool::ruby);
    return resolveRuby(rubyCandidates(settings.homeDir), settings.tools.path(Tool::ruby));
}

QString ScriptRunner::missingGem(const QString& gem)
{
    const QString ruby = resolveRuby();
    if (gemLoads(ruby, gem, QString()))
        return QString();
    // The scripts run with our layer when the real gem is absent; report what they will load.
    const QString layer = Settings::current().rubyLibDir();
    if (QFileInfo::exists(layer + QLatin1Char('/') + gem + QStringLiteral(".rb")) && gemLoads(ruby, gem, layer))
        return QString();
    return gem;
}

QString ScriptRunner::programFor(ScriptExecutable executable)
{
    switch (executable) {
    case ScriptExecutable::ruby: return resolveRuby();
    case ScriptExecutable::bash: return Settings::current().tools.path(Tool::bash);
    case ScriptExecutable::python3: return Settings::current().tools.path(Tool::python3);
    }
    return QString();
}

QProcessEnvironment ScriptRunner::childEnvironment(ScriptExecutable executable)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    if (executable == ScriptExecutable::ruby) {
        // Project files, paths and names are UTF-8 whatever locale the machine has (LANG above may
        // name one that is not installed, and Ruby then falls back to US-ASCII and fails on the
        // first non-ASCII path the xcodeproj gem reads). Last on the line, so it wins over a
        // user's own -E.
        const QString existingOptions = env.value(QStringLiteral("RUBYOPT")).trimmed();
        env.insert(QStringLiteral("RUBYOPT"), existingOptions.isEmpty() ? kRubyEncodingOption
                                                                        : existingOptions + QLatin1Char(' ') + kRubyEncodingOption);
        const QString layer = Settings::current().rubyLibDir();
        if (rubyNeedsLayer(resolveRuby(), layer)) {
            const QString existing = env.value(QStringLiteral("RUBYLIB"));
            env.insert(QStringLiteral("RUBYLIB"), existing.isEmpty() ? layer : layer + QLatin1Char(':') + existing);
        }
    }
    return env;
}

QStringList ScriptRunner::splitChunk(const QString& chunk)
{
    return chunk.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void ScriptRunner::run(ScriptExecutable executable, const QString& script, const QStringList& arguments,
                       Logger* logger, const QString& stage, bool realtime, const CancelToken& cancel)
{
    if (logger) {
        logger->log(QStringLiteral("执行脚本：") + QFileInfo(script).fileName(), LogLevel::info, stage);
        logger->sync();
    }

    QProcess process;
    process.setProgram(programFor(executable));
    process.setArguments(QStringList{script} + arguments);
    process.setProcessEnvironment(childEnvironment(executable));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(-1))
        throw SystemError(process.errorString());

    auto drain = [&] {
        const QByteArray chunk = process.readAll();
        if (chunk.isEmpty() || !realtime)
            return;  // without realtime the output is read only so that the child never blocks
        const std::optional<QString> text = decodeUtf8(chunk);
        if (!text || !logger)
            return;
        for (const QString& line : splitChunk(*text))
            logger->appendRaw(line);
    };

    waitReading(process, drain, cancel);

    const int status = exitStatusOf(process);
    if (status != 0)
        throw DomainError(QStringLiteral("ScriptRunner"), status,
                          QStringLiteral("脚本执行失败（exit ") + QString::number(status) + QStringLiteral("）"));
}

QString ScriptRunner::runShell(const QStringList& arguments, const std::optional<QString>& currentDirectory,
                               const std::optional<QMap<QString, QString>>& environment)
{
    if (arguments.isEmpty())
        throw ShellError::invalidArguments();
    QProcess process;
    process.setProgram(arguments.first());
    process.setArguments(arguments.mid(1));
    if (currentDirectory)
        process.setWorkingDirectory(*currentDirectory);
    if (environment) {
        QProcessEnvironment env;
        for (auto it = environment->constBegin(); it != environment->constEnd(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(-1))
        throw SystemError(process.errorString());
    QByteArray bytes;
    while (process.state() != QProcess::NotRunning) {
        if (process.waitForReadyRead(-1))
            bytes += process.readAll();
    }
    bytes += process.readAll();
    const QString output = decodeUtf8(bytes).value_or(QString());
    const int status = exitStatusOf(process);
    if (status != 0)
        throw ShellError::commandFailed(status, output);
    return output;
}

ScriptRunner::CapturedRun ScriptRunner::runCapturingOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        throw SystemError(process.errorString());
    CapturedRun result;
    while (process.state() != QProcess::NotRunning) {
        if (process.waitForReadyRead(100))
            result.standardOutput += process.readAllStandardOutput();
    }
    result.standardOutput += process.readAllStandardOutput();
    result.exitStatus = exitStatusOf(process);
    return result;
}

int ScriptRunner::runStreaming(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                               const QProcessEnvironment& environment,
                               const std::function<void(const QByteArray& chunk)>& onChunk, const CancelToken& cancel)
{
    QProcess process;
    startWithEmptyInput(process, program, arguments, workingDirectory, environment, QProcess::MergedChannels);

    auto drain = [&] {
        const QByteArray chunk = process.readAll();
        if (!chunk.isEmpty() && onChunk)
            onChunk(chunk);
    };
    waitReading(process, drain, cancel);
    return exitStatusOf(process);
}

int ScriptRunner::runStreamingChannels(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                                       const QProcessEnvironment& environment,
                                       const std::function<void(const QByteArray& chunk)>& onStandardOutput,
                                       const std::function<void(const QByteArray& chunk)>& onStandardError,
                                       const CancelToken& cancel)
{
    QProcess process;
    startWithEmptyInput(process, program, arguments, workingDirectory, environment, QProcess::SeparateChannels);

    // Qt reads both pipes whenever either has data, so neither can fill up and stall the child
    // while the other is drained.
    auto drain = [&] {
        const QByteArray out = process.readAllStandardOutput();
        if (!out.isEmpty() && onStandardOutput)
            onStandardOutput(out);
        const QByteArray err = process.readAllStandardError();
        if (!err.isEmpty() && onStandardError)
            onStandardError(err);
    };
    waitReading(process, drain, cancel);
    return exitStatusOf(process);
}

} // namespace corvane
