#include "core/Error.h"
#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <functional>

using namespace corvane;
using corvane::test::TempDir;

namespace {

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
    corvane::test::spinUntil([&] { return done.load(); }, 30000);
    worker->wait();
    delete worker;
    QCoreApplication::processEvents();  // the last queued log writes
    return error;
}

template <typename E>
E expectThrown(std::exception_ptr error)
{
    if (!error)
        throw std::runtime_error("nothing was thrown");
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
        EXPECT_EQ(e.kind(), ShellError::Kind::invalidArguments);
        EXPECT_EQ(e.description(), QStringLiteral("Shell 参数为空"));
    }
}

TEST(RunShell, NonZeroExitCarriesStatusAndMergedOutput)
{
    try {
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
    EXPECT_EQ(out, QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("\n[yes][]\n"));
}

TEST(RunShell, OutputThatIsNotUtf8IsEmpty)
{
    EXPECT_EQ(ScriptRunner::runShell({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("printf '\\377\\376ok'")}), QString());
}

TEST(RunShell, ProgramThatCannotStartThrowsTheSystemError)
{
    EXPECT_THROW(ScriptRunner::runShell({QStringLiteral("/nonexistent/tool")}), SystemError);
}

TEST(ScriptRunnerRun, StreamsLinesAsRawEntriesAfterAnnouncingTheScript)
{
    TempDir dir;
    const QString script = writeScript(dir, QStringLiteral("print.sh"), "printf 'a\\n\\nb\\n'\necho \"$LANG|$LC_ALL\"\n");
    Logger logger;
    test::ScopedEnv lang("LANG", QByteArray("C"));
    test::ScopedEnv lcAll("LC_ALL", QByteArray("POSIX"));
    ASSERT_FALSE(runAsJob([&] { ScriptRunner::run(ScriptExecutable::bash, script, {}, &logger, QStringLiteral("XCODEPROJ")); }));

    ASSERT_GE(logger.count(), 1);
    const LogEntry& first = logger.logs().first();
    EXPECT_EQ(first.message, QStringLiteral("执行脚本：print.sh"));
    EXPECT_EQ(first.level, LogLevel::info);
    EXPECT_EQ(first.stage, QStringLiteral("XCODEPROJ"));
    // Empty lines are dropped; the child sees a UTF-8 locale whatever ours is.
    EXPECT_EQ(messages(logger).mid(1), (QStringList{"a", "b", "en_US.UTF-8|en_US.UTF-8"}));
    for (const LogEntry& raw : logger.logs().mid(1)) {
        EXPECT_EQ(raw.level, LogLevel::null);
        EXPECT_TRUE(raw.time.isEmpty());
    }
}

TEST(ScriptRunnerRun, PassesTheScriptPathFirstThenTheArguments)
{
    TempDir dir;
    const QString script = writeScript(dir, QStringLiteral("args.sh"), "for a in \"$0\" \"$@\"; do echo \"<$a>\"; done\n");
    Logger logger;
    ASSERT_FALSE(runAsJob([&] {
        ScriptRunner::run(ScriptExecutable::bash, script, {QStringLiteral("one two"), QStringLiteral("")}, &logger, QString());
    }));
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
    EXPECT_TRUE(messages(logger).contains(QStringLiteral("before")));
}

TEST(ScriptRunnerRun, WithoutRealtimeTheOutputIsDrainedButNotLogged)
{
    TempDir dir;
    // Far more than a pipe buffer: a child that is not drained would block forever.
    const QString script = writeScript(dir, QStringLiteral("chatty.sh"), "head -c 400000 /dev/zero | tr '\\0' 'x'\n");
    Logger logger;
    ASSERT_FALSE(runAsJob([&] { ScriptRunner::run(ScriptExecutable::bash, script, {}, &logger, QString(), false); }));
    EXPECT_EQ(messages(logger), QStringList{QStringLiteral("执行脚本：chatty.sh")});
}

TEST(ScriptRunnerRun, InterpreterThatCannotStartThrowsTheSystemError)
{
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
    CancelToken cancel;
    QElapsedTimer timer;
    timer.start();
    QThread* canceller = QThread::create([&] {
        QThread::msleep(200);
        cancel.cancel();
    });
    canceller->start();
    const auto error = runAsJob([&] { ScriptRunner::run(ScriptExecutable::bash, script, {}, nullptr, QString(), true, cancel); });
    canceller->wait();
    delete canceller;
    EXPECT_NO_THROW(expectThrown<CancelledError>(error));
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(ScriptRunner, SplitChunkDropsEmptyPieces)
{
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
    EXPECT_EQ(ScriptRunner::resolveRuby({dir.file("absent"), notExecutable, broken, working}, QStringLiteral("/usr/bin/ruby")), working);
    EXPECT_EQ(ScriptRunner::resolveRuby({dir.file("absent"), broken}, QStringLiteral("/usr/bin/ruby")), QStringLiteral("/usr/bin/ruby"));
    EXPECT_EQ(ScriptRunner::rubyCandidates(QStringLiteral("/home/u")),
              (QStringList{"/opt/homebrew/bin/ruby", "/usr/local/bin/ruby", "/home/u/.rbenv/shims/ruby"}));
}

TEST(MissingGem, ReportsTheNameOnlyWhenTheGemDoesNotLoad)
{
    if (!QFileInfo(ScriptRunner::resolveRuby()).isExecutable())
        GTEST_SKIP() << "no Ruby interpreter";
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
    const QString text = dir.write(QStringLiteral("消消乐/名字.txt"), "消消乐\n");
    const QString script = dir.write(QStringLiteral("encodings.rb"),
                                     "puts [Encoding.default_external, Encoding.default_internal].join('|')\n"
                                     "content = File.read(ARGV[0])\n"
                                     "puts content.valid_encoding? && content.match?(/消/) ? 'read' : 'broken'\n"
                                     "puts ARGV[0].encoding\n"
                                     "puts $VERBOSE.nil? ? 'quiet' : 'verbose'\n");
    test::ScopedEnv lang("LANG", QByteArray("C"));
    test::ScopedEnv lcAll("LC_ALL", QByteArray("POSIX"));
    test::ScopedEnv rubyOptions("RUBYOPT", QByteArray("-W0"));
    Logger logger;
    ASSERT_FALSE(runAsJob([&] { ScriptRunner::run(ScriptExecutable::ruby, script, {text}, &logger, QString()); }));
    EXPECT_EQ(messages(logger).mid(1), (QStringList{"UTF-8|UTF-8", "read", "UTF-8", "quiet"}));
}
