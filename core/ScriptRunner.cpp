#include "ScriptRunner.h"

#include "Logger.h"
#include "Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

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

// Asks an interpreter for its version and whether it is 2.6 or newer (what our layer and the
// scripts need: macOS's own Ruby is 2.6), and, when the gem is asked for, loads it. Written for
// any Ruby: an old one must answer too, with a failing status.
const char* const kProbeProgram = R"RUBY(
v = RUBY_VERSION
print v
ok = (v.split(".").map { |x| x.to_i } <=> [2, 6]) >= 0
if ok && ARGV[0] == "gem"
  begin
    require "xcodeproj"
    print "\n", Xcodeproj::VERSION
  rescue ScriptError, StandardError
    nil
  end
end
exit(ok)
)RUBY";

// A Ruby that does not answer within this is as good as none (a shim waiting for input, a hung
// network home); the gem's load takes a second at most.
constexpr int kProbeTimeoutMs = 60000;

// What a short probe of an interpreter answered.
struct ProbeRun {
    bool started = false;
    bool finished = false;   // ended within kProbeTimeoutMs; otherwise it was killed
    bool succeeded = false;  // ended normally with status 0
    QByteArray output;       // its standard output
};

// Runs a probe with empty standard input and its errors discarded; one that does not end within
// kProbeTimeoutMs is killed.
ProbeRun runProbe(const QString& program, const QStringList& arguments,
                  const std::optional<QProcessEnvironment>& environment = std::nullopt)
{
    ProbeRun run;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (environment)
        process.setProcessEnvironment(*environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    run.started = process.waitForStarted(-1);
    if (!run.started)
        return run;
    run.finished = process.waitForFinished(kProbeTimeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(-1);
        return run;
    }
    run.output = process.readAllStandardOutput();
    run.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

// Installs of one Ruby per folder entry (`<dir>/<name>/bin/ruby`), newest version first: plain
// Ruby ("3.3.0", "ruby-3.3.0") before other implementations ("jruby-9.4.0.0"), then by the
// version numbers in the name.
QStringList versionedRubies(const QString& dir)
{
    struct Install {
        bool plainRuby;
        QList<int> version;
        QString name;
    };
    static const QRegularExpression numbers(QStringLiteral("(\\d+(?:\\.\\d+)*)"));
    QList<Install> installs;
    const QStringList names = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        Install install{name.startsWith(QLatin1String("ruby-")) || (!name.isEmpty() && name.front().isDigit()), {}, name};
        const QRegularExpressionMatch match = numbers.match(name);
        if (match.hasMatch())
            for (const QString& part : match.captured(1).split(QLatin1Char('.')))
                install.version << part.toInt();
        installs << install;
    }
    std::stable_sort(installs.begin(), installs.end(), [](const Install& a, const Install& b) {
        if (a.plainRuby != b.plainRuby)
            return a.plainRuby;
        return std::lexicographical_compare(b.version.begin(), b.version.end(), a.version.begin(), a.version.end());
    });
    QStringList paths;
    for (const Install& install : installs)
        paths << dir + QLatin1Char('/') + install.name + QStringLiteral("/bin/ruby");
    return paths;
}

// Successful choices of chosenRuby, by everything that decides them.
QMutex g_choiceMutex;
QHash<QString, RubyChoice> g_choices;

} // namespace

QStringList ScriptRunner::rubyCandidates(const QString& homeDir)
{
    QStringList candidates = {
        QStringLiteral("/opt/homebrew/bin/ruby"),
        QStringLiteral("/opt/homebrew/opt/ruby/bin/ruby"),  // Homebrew's Ruby is keg-only: not linked into bin
        QStringLiteral("/usr/local/bin/ruby"),
        QStringLiteral("/usr/local/opt/ruby/bin/ruby"),
        homeDir + QStringLiteral("/.rbenv/shims/ruby"),
        homeDir + QStringLiteral("/.rvm/rubies/default/bin/ruby"),
    };
    for (const QString& ruby : versionedRubies(homeDir + QStringLiteral("/.rvm/rubies")))
        if (!ruby.endsWith(QLatin1String("/default/bin/ruby")))
            candidates << ruby;
    candidates << homeDir + QStringLiteral("/.asdf/shims/ruby");
    candidates << versionedRubies(homeDir + QStringLiteral("/.local/share/mise/installs/ruby"));
    candidates << versionedRubies(homeDir + QStringLiteral("/.rubies"));  // chruby
    return candidates;
}

bool ScriptRunner::interpreterWorks(const QString& program)
{
    return runsSuccessfully(program, {QStringLiteral("-e"), QString()});
}

RubyChoice ScriptRunner::probeRuby(const QString& program, XcodeprojSource source)
{
    RubyChoice choice;
    choice.path = program;
    const ProbeRun run = runProbe(program, {QStringLiteral("-e"), QString::fromUtf8(kProbeProgram),
                                            source == XcodeprojSource::gem ? QStringLiteral("gem") : QStringLiteral("layer")});
    if (!run.finished)
        return choice;
    const QStringList answer = QString::fromUtf8(run.output).split(QLatin1Char('\n'));
    choice.works = run.succeeded;
    choice.version = answer.value(0).trimmed();
    choice.gemVersion = answer.value(1).trimmed();
    choice.gemLoads = choice.works && source == XcodeprojSource::gem && !choice.gemVersion.isEmpty();
    return choice;
}

RubyChoice ScriptRunner::chooseRuby(const QStringList& candidates, const QString& fallback, XcodeprojSource source)
{
    std::optional<RubyChoice> firstWorking;
    QStringList tried;
    for (const QString& candidate : candidates + QStringList{fallback}) {
        if (tried.contains(candidate))
            continue;
        tried << candidate;
        const QFileInfo info(candidate);
        if (!info.isFile() || !info.isExecutable())
            continue;
        const RubyChoice choice = probeRuby(candidate, source);
        if (!choice.works)
            continue;
        if (source == XcodeprojSource::layer || choice.gemLoads)
            return choice;
        if (!firstWorking)
            firstWorking = choice;  // the gem is missing here; a later one may have it
    }
    if (firstWorking)
        return *firstWorking;
    RubyChoice none;
    none.path = fallback;
    return none;
}

RubyChoice ScriptRunner::chosenRuby()
{
    const Settings& settings = Settings::current();
    const bool overridden = settings.tools.isOverridden(Tool::ruby);
    const QString fallback = settings.tools.path(Tool::ruby);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString key = QStringList{QString::number(int(settings.xcodeproj)), overridden ? QStringLiteral("=") : settings.homeDir,
                                    fallback, env.value(QStringLiteral("RUBYLIB")), env.value(QStringLiteral("GEM_HOME")),
                                    env.value(QStringLiteral("GEM_PATH"))}
                            .join(QLatin1Char('\n'));
    {
        QMutexLocker lock(&g_choiceMutex);
        const auto it = g_choices.constFind(key);
        if (it != g_choices.constEnd() && QFileInfo(it->path).isExecutable())
            return *it;
    }
    const RubyChoice choice = overridden ? probeRuby(fallback, settings.xcodeproj)
                                         : chooseRuby(rubyCandidates(settings.homeDir), fallback, settings.xcodeproj);
    // Only what worked is kept: a Ruby (or gem) installed while the application runs is found by
    // the next job.
    const bool complete = choice.works && (settings.xcodeproj == XcodeprojSource::layer || choice.gemLoads);
    if (complete) {
        QMutexLocker lock(&g_choiceMutex);
        g_choices.insert(key, choice);
    }
    return choice;
}

QString ScriptRunner::resolveRuby(const QStringList& candidates, const QString& fallback)
{
    return chooseRuby(candidates, fallback, XcodeprojSource::layer).path;
}

QString ScriptRunner::resolveRuby()
{
    return chosenRuby().path;
}

RubyChoice ScriptRunner::scriptsRuby()
{
    RubyChoice choice = chosenRuby();
    if (!choice.works)
        return choice;
    // The scripts' own environment, so that what is reported is what they load.
    const ProbeRun run = runProbe(
        choice.path,
        {QStringLiteral("-e"), QStringLiteral("begin\n  require 'xcodeproj'\n  print Xcodeproj::VERSION\nrescue ScriptError, StandardError\n  nil\nend")},
        childEnvironment(ScriptExecutable::ruby));
    if (!run.finished)
        return choice;
    choice.loadedXcodeproj = QString::fromUtf8(run.output).trimmed();
    return choice;
}

QString ScriptRunner::rubySetupLine(const RubyChoice& choice, XcodeprojSource source)
{
    QString line = QStringLiteral("Ruby：") + choice.path;
    if (!choice.works)
        return line + QStringLiteral("（无法运行，需要 Ruby 2.6 或更高版本）");
    line += QStringLiteral("（") + (choice.version.isEmpty() ? QStringLiteral("版本未知") : choice.version)
        + QStringLiteral("），Xcode 工程读写：");
    const QString setting = source == XcodeprojSource::gem ? QStringLiteral("（CORVANE_XCODEPROJ=gem）") : QString();
    if (choice.loadedXcodeproj.isEmpty())
        return line + (source == XcodeprojSource::gem ? QStringLiteral("xcodeproj gem（CORVANE_XCODEPROJ=gem，未能加载）")
                                                      : QStringLiteral("Corvane 自带实现（未能加载）"));
    if (choice.loadedXcodeproj.contains(QLatin1String("layer")))
        return line + QStringLiteral("Corvane 自带实现") + setting;
    return line + QStringLiteral("xcodeproj gem ") + choice.loadedXcodeproj + setting;
}

QString ScriptRunner::rubySetupLine()
{
    return rubySetupLine(scriptsRuby(), Settings::current().xcodeproj);
}

MissingDependency ScriptRunner::missingDependency()
{
    const Settings& settings = Settings::current();
    const RubyChoice choice = chosenRuby();
    if (!choice.works)
        return MissingDependency::ruby;
    if (settings.xcodeproj == XcodeprojSource::gem)
        return choice.gemLoads ? MissingDependency::none : MissingDependency::xcodeprojGem;
    // Load the layer exactly as the scripts will: through their environment.
    const ProbeRun run = runProbe(
        choice.path, {QStringLiteral("-e"), QStringLiteral("require 'xcodeproj'; exit(Xcodeproj::VERSION.include?('layer'))")},
        childEnvironment(ScriptExecutable::ruby));
    if (!run.started)
        return MissingDependency::ruby;
    return run.succeeded ? MissingDependency::none : MissingDependency::rubyLayer;  // a hung load counts as failed
}

QString ScriptRunner::missingGem(const QString& gem)
{
    const QString ruby = resolveRuby();
    if (gemLoads(ruby, gem, QString()))
        return QString();
    // The scripts run with our layer; report what they will load.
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
        QString options = existingOptions.isEmpty() ? kRubyEncodingOption : existingOptions + QLatin1Char(' ') + kRubyEncodingOption;
        // Our layer is what the scripts are tested on: first on the load path, it wins over any
        // xcodeproj gem the machine has (whatever version CocoaPods brought). Only an explicit
        // CORVANE_XCODEPROJ=gem lets the installed gem load.
        const Settings& settings = Settings::current();
        if (settings.xcodeproj == XcodeprojSource::layer) {
            const QString layer = settings.rubyLibDir();
            const QString existing = env.value(QStringLiteral("RUBYLIB"));
            env.insert(QStringLiteral("RUBYLIB"), existing.isEmpty() ? layer : layer + QLatin1Char(':') + existing);
            // The layer and the scripts need nothing but Ruby's own library, so RubyGems is not
            // loaded: that halves the start of every script (tens of them per export). A user's
            // RUBYOPT that requires something (bundler/setup, say) may need RubyGems: then it stays.
            static const QRegularExpression requireOption(QStringLiteral("(^|\\s)-r"));
            if (!existingOptions.contains(requireOption))
                options += QStringLiteral(" --disable-gems");
        }
        env.insert(QStringLiteral("RUBYOPT"), options);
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

    QString program;
    if (executable == ScriptExecutable::ruby) {
        // Once per job (pages clear their log when one starts): which Ruby, and which xcodeproj
        // its scripts really load.
        if (logger && logger->firstSinceClear(QStringLiteral("ruby-setup"))) {
            const RubyChoice ruby = scriptsRuby();
            program = ruby.path;
            logger->log(rubySetupLine(ruby, Settings::current().xcodeproj), LogLevel::info, stage);
        } else {
            program = chosenRuby().path;
        }
    } else {
        program = programFor(executable);
    }

    QProcess process;
    process.setProgram(program);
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
