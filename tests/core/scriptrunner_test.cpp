/*
 * Checks ScriptRunner, which runs shell commands and scripts and chooses the Ruby interpreter.
 * runShell runs a command to completion and returns its UTF-8 output or throws ShellError or
 * SystemError. run starts a bash or Ruby script with a UTF-8 locale, feeds its output lines to a
 * Logger as raw entries, throws on a non-zero exit and stops when its CancelToken fires. The Ruby
 * helpers pick an interpreter from candidate paths and the Settings' xcodeproj source, and report
 * what is missing. Tests call run through runAsJob so the interface thread keeps applying the
 * logger's queued writes. The fake interpreters wrap the machine's real Ruby.
 */
#include "core/Error.h"
#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"
#include "support/ScopedSettings.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <functional>

using namespace corvane;
using corvane::test::TempDir;

namespace {

// Adds the owner's execute bit so the script can be started directly and pass an executable check.
QString writeScript(const TempDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.write(name, body);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

// Runs `body` the way a job does: on a worker thread while the interface thread keeps handling
// the logger's queued writes. Returns the exception the body threw, if any.
std::exception_ptr runAsJob(const std::function<void()>& body)
{
    // Both locals are captured by reference; the worker stores whatever the body threw so the test
    // thread can inspect it after the join.
    std::exception_ptr error;
    std::atomic_bool done = false;
    QThread* worker = QThread::create([&] {
        try {
            body();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    worker->start();
    // Spinning rather than calling wait() lets the interface thread apply the logger's queued
    // writes while the body runs. The result is ignored, and wait() below still blocks until the
    // worker ends.
    corvane::test::spinUntil([&] { return done.load(); }, 30000);
    worker->wait();
    delete worker;
    QCoreApplication::processEvents();  // the last queued log writes
    return error;
}

template <typename E>
E expectThrown(std::exception_ptr error)
{
    // When nothing was thrown this throws instead, which fails the surrounding EXPECT_NO_THROW.
    if (!error)
        throw std::runtime_error("nothing was thrown");
    // An exception of any type other than E escapes and fails the calling assertion.
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    }
}

// The logged messages, without the shell's complaint on machines that lack the en_US.UTF-8 locale
// that the runner asks its children to use.
QStringList messages(const Logger& logger)
{
    // Keeps every other message in log order, so a test can compare whole sequences.
    QStringList list;
    for (const LogEntry& e : logger.logs())
        if (!e.message.contains(QLatin1String("setlocale")))
            list << e.message;
    return list;
}

} // namespace

TEST(RunShell, EmptyArgumentsFailWithoutStartingAnything)
{
    try {
        ScriptRunner::runShell({});
        FAIL();
    } catch (const ShellError& e) {
        // The failure comes from checking the arguments, before any process is started.
        EXPECT_EQ(e.kind(), ShellError::Kind::invalidArguments);
        EXPECT_EQ(e.description(), QStringLiteral("Shell 参数为空"));
    }
}

TEST(RunShell, NonZeroExitCarriesStatusAndMergedOutput)
{
    try {
        // stderr is merged into the output after stdout, giving "abcdef", and the description is
        // the exit line followed by that output.
        ScriptRunner::runShell({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("printf abc; printf def >&2; exit 3")});
        FAIL();
    } catch (const ShellError& e) {
        EXPECT_EQ(e.kind(), ShellError::Kind::commandFailed);
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.description(), QStringLiteral("Shell 命令执行失败（exit 3）\nabcdef"));
    }
}

TEST(RunShell, ReturnsOutputRunsInTheGivenFolderAndEnvironmentReplacesOurs)
{
    TempDir dir;
    const QString out = ScriptRunner::runShell(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("pwd; echo \"[$ONLY][$HOME]\"")}, dir.path(),
        QMap<QString, QString>{{QStringLiteral("ONLY"), QStringLiteral("yes")}});
    // The command runs in the given folder, and HOME is empty in its output, so the given map
    // replaces the inherited environment rather than adding to it.
    EXPECT_EQ(out, QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("\n[yes][]\n"));
}

TEST(RunShell, OutputThatIsNotUtf8IsEmpty)
{
    // The leading bytes are not valid UTF-8, so the whole output is dropped, including "ok".
    EXPECT_EQ(ScriptRunner::runShell({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("printf '\\377\\376ok'")}), QString());
}

TEST(RunShell, ProgramThatCannotStartThrowsTheSystemError)
{
    EXPECT_THROW(ScriptRunner::runShell({QStringLiteral("/nonexistent/tool")}), SystemError);
}

TEST(ScriptRunnerRun, StreamsLinesAsRawEntriesAfterAnnouncingTheScript)
{
    TempDir dir;
    // Prints a blank line between a and b, then the locale variables that the child sees.
    const QString script = writeScript(dir, QStringLiteral("print.sh"), "printf 'a\\n\\nb\\n'\necho \"$LANG|$LC_ALL\"\n");
    Logger logger;
    // The parent's own locale is set to C and POSIX, so a UTF-8 value in the output can only come
    // from the runner.
    test::ScopedEnv lang("LANG", QByteArray("C"));
    test::ScopedEnv lcAll("LC_ALL", QByteArray("POSIX"));
    // A null exception_ptr means the job succeeded.
    ASSERT_FALSE(runAsJob([&] { ScriptRunner::run(ScriptExecutable::bash, script, {}, &logger, QStringLiteral("XCODEPROJ")); }));

    ASSERT_GE(logger.count(), 1);
    const LogEntry& first = logger.logs().first();
    // The announcement names only the script file, at info level and under the stage passed to
    // run.
    EXPECT_EQ(first.message, QStringLiteral("执行脚本：print.sh"));
    EXPECT_EQ(first.level, LogLevel::info);
    EXPECT_EQ(first.stage, QStringLiteral("XCODEPROJ"));
    // Empty lines are dropped; the child sees a UTF-8 locale whatever ours is.
    EXPECT_EQ(messages(logger).mid(1), (QStringList{"a", "b", "en_US.UTF-8|en_US.UTF-8"}));
    // Every script output line is a raw entry, with no level and no time.
    for (const LogEntry& raw : logger.logs().mid(1)) {
        EXPECT_EQ(raw.level, LogLevel::null);
        EXPECT_TRUE(raw.time.isEmpty());
    }
}

TEST(ScriptRunnerRun, PassesTheScriptPathFirstThenTheArguments)
{
    TempDir dir;
    // Prints $0 and each argument in angle brackets, so an argument with a space and an empty one
    // stay visible.
    const QString script = writeScript(dir, QStringLiteral("args.sh"), "for a in \"$0\" \"$@\"; do echo \"<$a>\"; done\n");
    Logger logger;
    ASSERT_FALSE(runAsJob([&] {
        ScriptRunner::run(ScriptExecutable::bash, script, {QStringLiteral("one two"), QStringLiteral("")}, &logger, QString());
    }));
    // $0 is the full script path, and the arguments follow unsplit.
    EXPECT_EQ(messages(logger).mid(1), (QStringList{"<" + script + ">", "<one two>", "<>"}));
}

TEST(ScriptRunnerRun, NonZeroExitFailsAfterTheOutputIsLogged)
{
    TempDir dir;
    const QString script = writeScript(dir, QStringLiteral("fail.sh"), "echo before\nexit 1\n");
    Logger logger;
    const DomainError e = expectThrown<DomainError>(
        runAsJob([&] { ScriptRunner::run(ScriptExecutable::bash, script, {}, &logger, QStringLiteral("RUBY")); }));
    EXPECT_EQ(e.domain(), QStringLiteral("ScriptRunner"));
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.description(), QStringLiteral("脚本执行失败（exit 1）"));
    // "before" is in the log, so the output printed before the failing exit is kept.
    EXPECT_TRUE(messages(logger).contains(QStringLiteral("before")));
}

TEST(ScriptRunnerRun, WithoutRealtimeTheOutputIsDrainedButNotLogged)
{
    TempDir dir;
    // Far more than a pipe buffer: a child that is not drained would block forever.
    const QString script = writeScript(dir, QStringLiteral("chatty.sh"), "head -c 400000 /dev/zero | tr '\\0' 'x'\n");
    Logger logger;
    // The sixth argument, false, turns off logging of the output; the output is still read, so the
    // 400000-byte child can finish.
    ASSERT_FALSE(runAsJob([&] { ScriptRunner::run(ScriptExecutable::bash, script, {}, &logger, QString(), false); }));
    // Only the announcement is logged.
    EXPECT_EQ(messages(logger), QStringList{QStringLiteral("执行脚本：chatty.sh")});
}

TEST(ScriptRunnerRun, InterpreterThatCannotStartThrowsTheSystemError)
{
    // Points bash at a missing file for this test only. The saved settings are restored before the
    // assertions, so a failure does not leak into later tests.
    Settings settings = Settings::current();
    const Settings saved = settings;
    settings.tools.setPath(Tool::bash, QStringLiteral("/nonexistent/bash"));
    Settings::setCurrent(settings);
    Logger logger;
    const auto error = runAsJob([&] { ScriptRunner::run(ScriptExecutable::bash, QStringLiteral("/tmp/x.sh"), {}, &logger, QString()); });
    Settings::setCurrent(saved);
    EXPECT_NO_THROW(expectThrown<SystemError>(error));
}

TEST(ScriptRunnerRun, CancellingStopsTheChildPromptly)
{
    TempDir dir;
    const QString script = writeScript(dir, QStringLiteral("sleep.sh"), "sleep 30\n");
    // A second thread cancels the token after 200 ms while sleep 30 runs. The job has to end with
    // CancelledError well under five seconds.
    CancelToken cancel;
    QElapsedTimer timer;
    timer.start();
    QThread* canceller = QThread::create([&] {
        QThread::msleep(200);
        cancel.cancel();
    });
    canceller->start();
    // Passing a null logger is allowed; the output then goes nowhere.
    const auto error = runAsJob([&] { ScriptRunner::run(ScriptExecutable::bash, script, {}, nullptr, QString(), true, cancel); });
    canceller->wait();
    delete canceller;
    EXPECT_NO_THROW(expectThrown<CancelledError>(error));
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(ScriptRunner, SplitChunkDropsEmptyPieces)
{
    // Splits on newlines and drops empty pieces; a chunk without a newline comes back whole.
    EXPECT_EQ(ScriptRunner::splitChunk(QStringLiteral("a\n\nb\n")), (QStringList{"a", "b"}));
    EXPECT_EQ(ScriptRunner::splitChunk(QStringLiteral("\n")), QStringList());
    EXPECT_EQ(ScriptRunner::splitChunk(QStringLiteral("partial")), QStringList{QStringLiteral("partial")});
}

TEST(ResolveRuby, FirstWorkingCandidateElseTheFallbackUntested)
{
    TempDir dir;
    const QString broken = writeScript(dir, QStringLiteral("broken-ruby"), "#!/bin/sh\nexit 1\n");
    const QString working = writeScript(dir, QStringLiteral("working-ruby"), "#!/bin/sh\nexit 0\n");
    const QString notExecutable = dir.write(QStringLiteral("plain-file"), "");
    // The absent path, the file that is not executable and the script that exits 1 are all passed
    // over, and the first candidate that exits 0 wins.
    EXPECT_EQ(ScriptRunner::resolveRuby({dir.file("absent"), notExecutable, broken, working}, QStringLiteral("/usr/bin/ruby")), working);
    // When no candidate works, the fallback is returned without being tried.
    EXPECT_EQ(ScriptRunner::resolveRuby({dir.file("absent"), broken}, QStringLiteral("/usr/bin/ruby")), QStringLiteral("/usr/bin/ruby"));
    // Since this home does not exist, only fixed paths appear: the system locations first, then
    // the paths under the given home.
    EXPECT_EQ(ScriptRunner::rubyCandidates(QStringLiteral("/home/u")),
              (QStringList{"/opt/homebrew/bin/ruby", "/opt/homebrew/opt/ruby/bin/ruby", "/usr/local/bin/ruby",
                           "/usr/local/opt/ruby/bin/ruby", "/home/u/.rbenv/shims/ruby", "/home/u/.rvm/rubies/default/bin/ruby",
                           "/home/u/.asdf/shims/ruby"}));
}

// ---- Ruby discovery with stand-in interpreters --------------------------------------------------

// The real Ruby of this machine, which the stand-ins below wrap.
QString realRuby()
{
    // Tries /usr/bin/ruby first and then a PATH lookup. An empty result makes the Ruby tests skip.
    for (const QString& path : {QStringLiteral("/usr/bin/ruby"), QStandardPaths::findExecutable(QStringLiteral("ruby"))})
        if (!path.isEmpty() && QFileInfo(path).isExecutable())
            return path;
    return QString();
}

// A stand-in for a Ruby of `version` at `path`: the real Ruby reporting that version, seeing no
// installed gems (RUBYLIB still counts), and, when `gemVersion` is given, an xcodeproj gem of that version on its path.
// Works for scripts and for `-e` programs alike.
QString fakeRuby(const TempDir& dir, const QString& path, const QString& version, const QString& gemVersion = QString())
{
    // Slashes become underscores, so every fake gets its own preload file under fakes/.
    const QString name = QString(path).replace(QLatin1Char('/'), QLatin1Char('_'));
    // rbconfig is loaded before RUBY_VERSION is replaced, so its version check sees the real
    // value; after that, every script sees the given version.
    const QString preload = dir.write(QStringLiteral("fakes/") + name + QStringLiteral("-version.rb"),
                                      ("require 'rbconfig'  # checks the version when it loads\n"
                                       "Object.send(:remove_const, :RUBY_VERSION)\nRUBY_VERSION = '" + version + "'\n").toUtf8());
    QString include;
    if (!gemVersion.isEmpty()) {
        const QString gem = dir.write(QStringLiteral("fakes/") + name + QStringLiteral("-gem/xcodeproj.rb"),
                                      ("module Xcodeproj\n  VERSION = '" + gemVersion + "'\nend\n").toUtf8());
        // -I puts the folder with the fake xcodeproj.rb on the load path, so require 'xcodeproj'
        // finds that version.
        include = QStringLiteral(" -I ") + QFileInfo(gem).path();
    }
    // The wrapper starts the real Ruby with installed gems turned off and the version preloaded,
    // and passes on every argument.
    const QString body = QStringLiteral("#!/bin/sh\nexec ") + realRuby() + QStringLiteral(" --disable-gems -r") + preload
        + include + QStringLiteral(" \"$@\"\n");
    return writeScript(dir, path, body.toUtf8());
}

TEST(RubyDiscovery, AFakeHomeWithSeveralVersionManagersIsSearchedInOrder)
{
    if (realRuby().isEmpty())
        GTEST_SKIP() << "no Ruby interpreter";
    TempDir home;
    const QString h = home.path();
    // rbenv without a version set: its shim fails.
    writeScript(home, QStringLiteral(".rbenv/shims/ruby"), "#!/bin/sh\necho 'rbenv: version not set' >&2\nexit 1\n");
    const QString rvm322 = fakeRuby(home, QStringLiteral(".rvm/rubies/ruby-3.2.2/bin/ruby"), QStringLiteral("3.2.2"));
    const QString rvm278 = fakeRuby(home, QStringLiteral(".rvm/rubies/ruby-2.7.8/bin/ruby"), QStringLiteral("2.7.8"));
    const QString rvm259 = fakeRuby(home, QStringLiteral(".rvm/rubies/ruby-2.5.9/bin/ruby"), QStringLiteral("2.5.9"));
    const QString asdf = fakeRuby(home, QStringLiteral(".asdf/shims/ruby"), QStringLiteral("3.1.4"), QStringLiteral("1.22.0"));
    const QString mise336 = fakeRuby(home, QStringLiteral(".local/share/mise/installs/ruby/3.3.6/bin/ruby"), QStringLiteral("3.3.6"));
    const QString mise3410 = fakeRuby(home, QStringLiteral(".local/share/mise/installs/ruby/3.4.10/bin/ruby"), QStringLiteral("3.4.10"),
                                      QStringLiteral("1.27.0"));
    const QString chruby = fakeRuby(home, QStringLiteral(".rubies/ruby-3.4.1/bin/ruby"), QStringLiteral("3.4.1"));
    const QString jruby = fakeRuby(home, QStringLiteral(".rubies/jruby-9.4.9.0/bin/ruby"), QStringLiteral("3.1.4"));

    // Newest first within a manager (3.4.10 after 3.3.6 as text, before it as a version), plain Ruby
    // before other implementations.
    QStringList inHome;
    // Only candidates under the fake home are kept; the system paths depend on the machine.
    for (const QString& candidate : ScriptRunner::rubyCandidates(h))
        if (candidate.startsWith(h))
            inHome << candidate;
    // The rbenv shim and the rvm default path are listed even though the default does not exist
    // here. Then come rvm versions newest first, the asdf shim, mise versions ordered as versions
    // so 3.4.10 is before 3.3.6, and chruby's plain Ruby before jruby.
    EXPECT_EQ(inHome, (QStringList{h + "/.rbenv/shims/ruby", h + "/.rvm/rubies/default/bin/ruby", rvm322, rvm278, rvm259, asdf,
                                   mise3410, mise336, chruby, jruby}));

    const QString none = h + QStringLiteral("/no-ruby");
    struct Case {
        const char* name;
        QStringList candidates;
        XcodeprojSource source;
        QString path;
        bool works;
        QString version;
        QString gemVersion;
    };
    // For the layer, rbenv fails and the rvm default is absent, so 3.2.2 is the first that runs.
    // For the gem, asdf is the first where it loads. Without a loadable gem, the choice falls back
    // to the first that runs. 2.5.9 runs but is too old. With nothing usable, the result is the
    // fallback path with works false.
    const Case cases[] = {
        {"our layer: the first that runs", inHome, XcodeprojSource::layer, rvm322, true, "3.2.2", ""},
        {"the gem: the first where it loads", inHome, XcodeprojSource::gem, asdf, true, "3.1.4", "1.22.0"},
        {"the gem nowhere: the first that runs", {h + "/.rbenv/shims/ruby", rvm278, mise336}, XcodeprojSource::gem, rvm278, true, "2.7.8", ""},
        {"older than 2.6 does not count", {rvm259, chruby}, XcodeprojSource::layer, chruby, true, "3.4.1", ""},
        {"nothing runs: the fallback", {h + "/.rbenv/shims/ruby", rvm259}, XcodeprojSource::layer, none, false, "", ""},
    };
    for (const Case& c : cases) {
        const RubyChoice choice = ScriptRunner::chooseRuby(c.candidates, none, c.source);
        EXPECT_EQ(choice.path, c.path) << c.name;
        EXPECT_EQ(choice.works, c.works) << c.name;
        EXPECT_EQ(choice.version, c.version) << c.name;
        EXPECT_EQ(choice.gemVersion, c.gemVersion) << c.name;
        // gemLoads is true exactly when a gem version was found.
        EXPECT_EQ(choice.gemLoads, !c.gemVersion.isEmpty()) << c.name;
    }

    // Through the settings, as the application finds its Ruby: the fake home's rubies (or the
    // machine's own Homebrew Ruby, when it has one, which comes first).
    test::ScopedSettings settings([&](Settings& s) {
        s.homeDir = h;
        s.xcodeproj = XcodeprojSource::gem;
        // Tool paths come from an empty environment, so no configured Ruby overrides the candidate
        // search.
        s.tools = ToolPaths::fromEnvironment(QProcessEnvironment());
    });
    const RubyChoice chosen = ScriptRunner::chosenRuby();
    // The machine's own candidates come before the home ones, so the choice is checked only when
    // it fell in the fake home.
    if (chosen.path.startsWith(h)) {
        EXPECT_EQ(chosen.path, asdf);
    }
}

// Which Ruby and which xcodeproj a job uses is logged once per job: the first script of a job
// notes it, later ones do not, and the next job (the page clears its log) notes it again.
TEST(ScriptRunnerRun, LogsWhichRubyAndXcodeprojOncePerJob)
{
    if (realRuby().isEmpty())
        GTEST_SKIP() << "no Ruby interpreter";
    TempDir dir;
    // Both fakes report 2.6.10; only the second has the gem on its load path.
    const QString ruby26 = fakeRuby(dir, QStringLiteral("bin/ruby"), QStringLiteral("2.6.10"));
    const QString ruby26gem = fakeRuby(dir, QStringLiteral("gem/bin/ruby"), QStringLiteral("2.6.10"), QStringLiteral("1.22.0"));
    const QString script = dir.write(QStringLiteral("hello.rb"), "puts 'hello'\n");
    struct Case {
        QString ruby;
        XcodeprojSource source;
        QString line;
    };
    // The line names the Ruby path and version and what actually loads for Xcode project work. It
    // mentions CORVANE_XCODEPROJ=gem when the setting asks for the gem, and "未能加载" when that gem
    // does not load.
    const Case cases[] = {
        {ruby26, XcodeprojSource::layer, QStringLiteral("Ruby：") + ruby26 + QStringLiteral("（2.6.10），Xcode 工程读写：Corvane 自带实现")},
        {ruby26gem, XcodeprojSource::gem,
         QStringLiteral("Ruby：") + ruby26gem + QStringLiteral("（2.6.10），Xcode 工程读写：xcodeproj gem 1.22.0（CORVANE_XCODEPROJ=gem）")},
        // The line tells what really loads: a gem that came first on the load path shows.
        {ruby26gem, XcodeprojSource::layer, QStringLiteral("Ruby：") + ruby26gem + QStringLiteral("（2.6.10），Xcode 工程读写：xcodeproj gem 1.22.0")},
        {ruby26, XcodeprojSource::gem,
         QStringLiteral("Ruby：") + ruby26 + QStringLiteral("（2.6.10），Xcode 工程读写：xcodeproj gem（CORVANE_XCODEPROJ=gem，未能加载）")},
    };
    for (const Case& c : cases) {
        test::ScopedSettings settings([&](Settings& s) {
            s.tools.setPath(Tool::ruby, c.ruby);
            s.xcodeproj = c.source;
        });
        Logger logger;
        auto twoScripts = [&] {
            ASSERT_FALSE(runAsJob([&] {
                ScriptRunner::run(ScriptExecutable::ruby, script, {}, &logger, QStringLiteral("STEP1"));
                ScriptRunner::run(ScriptExecutable::ruby, script, {}, &logger, QStringLiteral("STEP2"));
            }));
        };
        twoScripts();
        // Only the first script of the job logs the Ruby line, right after its announcement; the
        // second script logs none.
        EXPECT_EQ(messages(logger), (QStringList{QStringLiteral("执行脚本：hello.rb"), c.line, QStringLiteral("hello"),
                                                 QStringLiteral("执行脚本：hello.rb"), QStringLiteral("hello")}));
        // The Ruby line takes the stage of the script that logged it.
        EXPECT_EQ(logger.logs().at(1).stage, QStringLiteral("STEP1"));
        // Clearing the log starts a new job, so the line is logged once more in the second run,
        // and only once.
        logger.clear();
        twoScripts();
        EXPECT_EQ(messages(logger).count(c.line), 1);
    }
}

// A machine's xcodeproj gem (whatever version CocoaPods brought) never replaces our layer; only the
// setting asks for it.
TEST(ScriptRunnerRun, OurLayerWinsOverAnInstalledGemUnlessTheSettingAsksForIt)
{
    if (realRuby().isEmpty())
        GTEST_SKIP() << "no Ruby interpreter";
    TempDir dir;
    const QString gem = dir.write(QStringLiteral("gem/lib/xcodeproj.rb"), "module Xcodeproj\n  VERSION = '1.24.0'\nend\n");
    // RUBYLIB puts a gem of version 1.24.0 on the load path of every child.
    test::ScopedEnv rubylib("RUBYLIB", QFileInfo(gem).path().toUtf8());
    const QString script = dir.write(QStringLiteral("which.rb"), "require 'xcodeproj'\nputs Xcodeproj::VERSION\n");
    // With the layer setting, the layer's "1.0.0-layer" loads despite RUBYLIB; only the gem
    // setting loads 1.24.0.
    for (const auto& [source, expected] : {std::pair{XcodeprojSource::layer, QStringLiteral("1.0.0-layer")},
                                           std::pair{XcodeprojSource::gem, QStringLiteral("1.24.0")}}) {
        test::ScopedSettings settings([&](Settings& s) {
            s.tools.setPath(Tool::ruby, realRuby());
            s.xcodeproj = source;
        });
        Logger logger;
        ASSERT_FALSE(runAsJob([&] { ScriptRunner::run(ScriptExecutable::ruby, script, {}, &logger, QString()); }));
        EXPECT_TRUE(messages(logger).contains(expected)) << messages(logger).join('\n').toStdString();
    }
}

// The window's start-up check: Ruby must run, and load what the setting names.
TEST(MissingDependency, NamesRubyTheGemOrOurLayer)
{
    if (realRuby().isEmpty())
        GTEST_SKIP() << "no Ruby interpreter";
    TempDir dir;
    const QString broken = writeScript(dir, QStringLiteral("broken/ruby"), "#!/bin/sh\nexit 1\n");
    const QString old = fakeRuby(dir, QStringLiteral("old/ruby"), QStringLiteral("2.5.9"), QStringLiteral("1.22.0"));
    const QString plain = fakeRuby(dir, QStringLiteral("plain/ruby"), QStringLiteral("2.6.10"));
    const QString withGem = fakeRuby(dir, QStringLiteral("gem/ruby"), QStringLiteral("3.3.6"), QStringLiteral("1.27.0"));
    const QString noResources = dir.file(QStringLiteral("empty-resources"));
    const QString resources = Settings::current().resourcesDir;
    struct Case {
        const char* name;
        QString ruby;
        XcodeprojSource source;
        QString resourcesDir;
        MissingDependency missing;
    };
    // Ruby fails when it cannot run or is older than 2.6, whatever the source. The layer setting
    // needs the resources folder, and the gem setting needs the gem to load. A loadable gem needs
    // no resources, so the missing folder does not matter there.
    const Case cases[] = {
        {"Ruby does not run", broken, XcodeprojSource::layer, resources, MissingDependency::ruby},
        {"Ruby older than 2.6", old, XcodeprojSource::gem, resources, MissingDependency::ruby},
        {"our layer loads", plain, XcodeprojSource::layer, resources, MissingDependency::none},
        {"our layer is missing", plain, XcodeprojSource::layer, noResources, MissingDependency::rubyLayer},
        {"the gem is asked for and missing", plain, XcodeprojSource::gem, resources, MissingDependency::xcodeprojGem},
        {"the gem is asked for and loads", withGem, XcodeprojSource::gem, noResources, MissingDependency::none},
    };
    for (const Case& c : cases) {
        test::ScopedSettings settings([&](Settings& s) {
            s.tools.setPath(Tool::ruby, c.ruby);
            s.xcodeproj = c.source;
            s.resourcesDir = c.resourcesDir;
        });
        EXPECT_EQ(ScriptRunner::missingDependency(), c.missing) << c.name;
    }
}

TEST(MissingGem, ReportsTheNameOnlyWhenTheGemDoesNotLoad)
{
    // Skips unless the Ruby that resolveRuby picks is an executable file.
    if (!QFileInfo(ScriptRunner::resolveRuby()).isExecutable())
        GTEST_SKIP() << "no Ruby interpreter";
    // A gem that loads gives an empty string; one that does not load gives back its name.
    EXPECT_EQ(ScriptRunner::missingGem(QStringLiteral("json")), QString());
    EXPECT_EQ(ScriptRunner::missingGem(QStringLiteral("corvane_no_such_gem")), QStringLiteral("corvane_no_such_gem"));
}

// The children are told to use en_US.UTF-8, which many machines do not have; Ruby then falls back
// to US-ASCII and the xcodeproj gem fails on the first non-ASCII path or name it reads. Ruby must
// read and write UTF-8 whatever the locale, without losing options the user gave Ruby.
TEST(ScriptRunnerRun, RubyUsesUtf8WhateverTheLocaleAndKeepsTheUsersOptions)
{
    if (!QFileInfo(ScriptRunner::resolveRuby()).isExecutable())
        GTEST_SKIP() << "no Ruby interpreter";
    TempDir dir;
    // Both the folder and the content are non-ASCII, which needs UTF-8 for the path and for the
    // read.
    const QString text = dir.write(QStringLiteral("消消乐/名字.txt"), "消消乐\n");
    const QString script = dir.write(QStringLiteral("encodings.rb"),
                                     "puts [Encoding.default_external, Encoding.default_internal].join('|')\n"
                                     "content = File.read(ARGV[0])\n"
                                     "puts content.valid_encoding? && content.match?(/消/) ? 'read' : 'broken'\n"
                                     "puts ARGV[0].encoding\n"
                                     "puts $VERBOSE.nil? ? 'quiet' : 'verbose'\n");
    test::ScopedEnv lang("LANG", QByteArray("C"));
    test::ScopedEnv lcAll("LC_ALL", QByteArray("POSIX"));
    // The user's -W0 has to survive the runner's own Ruby options; the script shows it through
    // $VERBOSE being nil.
    test::ScopedEnv rubyOptions("RUBYOPT", QByteArray("-W0"));
    Logger logger;
    ASSERT_FALSE(runAsJob([&] { ScriptRunner::run(ScriptExecutable::ruby, script, {text}, &logger, QString()); }));
    // After "执行脚本：…" and the job's line about its Ruby.
    EXPECT_TRUE(messages(logger).value(1).startsWith(QStringLiteral("Ruby："))) << messages(logger).value(1).toStdString();
    // Default encodings, file content and argument encoding are all UTF-8 under a C locale, and
    // -W0 is still in effect.
    EXPECT_EQ(messages(logger).mid(2), (QStringList{"UTF-8|UTF-8", "read", "UTF-8", "quiet"}));
}

// Our layer needs nothing but Ruby's own library: its scripts start without RubyGems, which halves
// their start. RubyGems stays for the installed gem and for a user's RUBYOPT that requires a file.
TEST(ScriptRunnerTest, LayerScriptsStartWithoutRubyGemsUnlessSomethingMayNeedIt)
{
    if (!QFileInfo(ScriptRunner::resolveRuby()).isExecutable())
        GTEST_SKIP() << "no Ruby interpreter";
    TempDir dir;
    // Reports whether RubyGems was loaded after requiring json and xcodeproj.
    const QString script = dir.write(QStringLiteral("gems.rb"),
                                     "require 'json'\nrequire 'xcodeproj'\nputs defined?(Gem) ? 'rubygems' : 'no rubygems'\n");
    struct Case {
        const char* rubyopt;
        const char* loaded;
    };
    // No RUBYOPT, or options that load nothing, keep RubyGems off. Any -r option may need a gem,
    // so RubyGems stays on.
    for (const Case& c : {Case{nullptr, "no rubygems"}, Case{"-W0", "no rubygems"}, Case{"-rset", "rubygems"},
                          Case{"-W0 -rjson", "rubygems"}}) {
        // nullopt removes RUBYOPT from the environment for this case.
        test::ScopedEnv rubyOptions("RUBYOPT", c.rubyopt ? std::optional<QByteArray>(QByteArray(c.rubyopt)) : std::nullopt);
        Logger logger;
        ASSERT_FALSE(runAsJob([&] { ScriptRunner::run(ScriptExecutable::ruby, script, {}, &logger, QString()); }))
            << (c.rubyopt ? c.rubyopt : "") << '\n' << messages(logger).join('\n').toStdString();
        EXPECT_EQ(messages(logger).last(), QString::fromLatin1(c.loaded)) << (c.rubyopt ? c.rubyopt : "(no RUBYOPT)");
    }
    // The installed gem is loaded through RubyGems.
    EXPECT_TRUE(ScriptRunner::childEnvironment(ScriptExecutable::ruby).value(QStringLiteral("RUBYOPT")).contains(QStringLiteral("--disable-gems")));
    test::ScopedSettings gem([](Settings& s) { s.xcodeproj = XcodeprojSource::gem; });
    EXPECT_FALSE(ScriptRunner::childEnvironment(ScriptExecutable::ruby).value(QStringLiteral("RUBYOPT")).contains(QStringLiteral("--disable-gems")));
}
