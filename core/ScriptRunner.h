#pragma once

#include "Cancellation.h"
#include "Error.h"
#include "Settings.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace corvane {

class Logger;

enum class ScriptExecutable { ruby, bash, python3 };

// What the start-up check finds missing for the project-editing scripts.
enum class MissingDependency {
    none,
    ruby,          // no Ruby 2.6 or newer starts
    xcodeprojGem,  // CORVANE_XCODEPROJ=gem, and no Ruby loads the gem
    rubyLayer,     // Ruby runs but our layer does not load (a damaged installation)
};

// A Ruby interpreter as the scripts will use it.
struct RubyChoice {
    QString path;           // the interpreter to start
    bool works = false;     // it started and is Ruby 2.6 or newer
    QString version;        // its RUBY_VERSION; empty when it did not answer
    bool gemLoads = false;  // asked with XcodeprojSource::gem: the xcodeproj gem loaded in it
    QString gemVersion;     // then the gem's Xcodeproj::VERSION
    // What `require 'xcodeproj'` loads for the scripts (their environment): Xcodeproj::VERSION, ours
    // ending in "-layer"; empty when nothing loaded or it was not asked (see scriptsRuby).
    QString loadedXcodeproj;
};

// The error of runShell.
class ShellError : public Error {
public:
    enum class Kind { commandFailed, invalidArguments };

    static ShellError commandFailed(qint32 code, const QString& output);
    static ShellError invalidArguments();

    Kind kind() const { return m_kind; }
    qint32 code() const { return m_code; }
    const QString& output() const { return m_output; }

private:
    ShellError(Kind kind, qint32 code, QString output, QString description);
    Kind m_kind;
    qint32 m_code = 0;
    QString m_output;
};

// Starts external programs: the project-editing scripts with their output streamed into a page
// log, and command-line tools whose captured answer the caller parses. Stateless.
//
// Everything here blocks the calling thread until the child ends, so it runs on a job's worker
// thread (or a background worker), never on the interface thread.
class ScriptRunner {
public:
    // Runs `script` under the interpreter with `arguments`. With `realtime`, every output chunk is
    // split into lines that go to `logger` as raw entries. Throws the system's launch error
    // (SystemError), DomainError("ScriptRunner", status, "脚本执行失败（exit N）") for a non-zero
    // exit, or CancelledError when `cancel` was raised (the child is stopped first).
    static void run(ScriptExecutable executable, const QString& script, const QStringList& arguments,
                    Logger* logger, const QString& stage, bool realtime = true,
                    const CancelToken& cancel = CancelToken());

    // Runs arguments[0] with the remaining arguments; returns stdout and stderr merged (empty text
    // when not UTF-8). `environment`, when given, replaces the whole environment.
    static QString runShell(const QStringList& arguments,
                            const std::optional<QString>& currentDirectory = std::nullopt,
                            const std::optional<QMap<QString, QString>>& environment = std::nullopt);

    // The Ruby the project-editing scripts run on. Candidates, in this order: Homebrew's
    // (/opt/homebrew/bin, its keg-only /opt/homebrew/opt/ruby/bin, then the same under
    // /usr/local), rbenv's shim, rvm's rubies (its default first), asdf's shim, mise's and chruby's
    // installs (newest version first), then the fallback (CORVANE_TOOL_RUBY's default,
    // /usr/bin/ruby). With our layer the first that runs (Ruby 2.6 or newer) is taken; with
    // CORVANE_XCODEPROJ=gem the first where the gem loads, else the first that runs. Nothing
    // answers: the fallback. CORVANE_TOOL_RUBY set: that program, without a search.
    static QString resolveRuby();
    static QString resolveRuby(const QStringList& candidates, const QString& fallback);
    static QStringList rubyCandidates(const QString& homeDir);

    // The interpreter resolveRuby() names, with what it answered. Successful choices are
    // remembered for the process (a search with the gem costs a gem load per candidate).
    static RubyChoice chosenRuby();
    static RubyChoice chooseRuby(const QStringList& candidates, const QString& fallback, XcodeprojSource source);
    // Starts `program` once: whether it is a Ruby 2.6 or newer, its version, and with `source`
    // gem whether (and which) xcodeproj gem it loads. Never throws.
    static RubyChoice probeRuby(const QString& program, XcodeprojSource source);
    // chosenRuby(), with what `require 'xcodeproj'` really loads in the scripts' environment
    // (loadedXcodeproj): one Ruby start with the xcodeproj load.
    static RubyChoice scriptsRuby();
    // The line a job logs once about what its scripts run on, from what really loaded, e.g.
    // "Ruby：/usr/bin/ruby（2.6.10），Xcode 工程读写：Corvane 自带实现".
    static QString rubySetupLine(const RubyChoice& choice, XcodeprojSource source);
    static QString rubySetupLine();  // for scriptsRuby() and the current setting

    // The start-up check: whether Ruby starts and loads what CORVANE_XCODEPROJ names (our layer
    // by default, else the gem).
    static MissingDependency missingDependency();

    // Empty when `gem` loads in the interpreter the scripts will use (with our own Ruby layer on
    // the load path); else the gem's name.
    static QString missingGem(const QString& gem);

    // True when `program` starts with `-e ""` and exits 0.
    static bool interpreterWorks(const QString& program);

    // The environment children of `run` get: ours with LANG and LC_ALL = en_US.UTF-8, and, for
    // Ruby, UTF-8 as default external and internal encoding (RUBYOPT) and, unless
    // CORVANE_XCODEPROJ=gem, our layer first on RUBYLIB (so it wins over any installed gem).
    static QProcessEnvironment childEnvironment(ScriptExecutable executable);
    static QString programFor(ScriptExecutable executable);

    // Splits one decoded chunk the way `run` logs it: at every line feed, empty pieces dropped.
    static QStringList splitChunk(const QString& chunk);

    // Runs `program` to its end with standard input empty, and returns its exit status and its
    // standard output (standard error is discarded). Throws SystemError when it cannot be started.
    struct CapturedRun {
        int exitStatus = 0;
        QByteArray standardOutput;
    };
    static CapturedRun runCapturingOutput(const QString& program, const QStringList& arguments);

    // Runs `program` in `workingDirectory` with exactly `environment`, standard output and error
    // in one pipe; every piece read from the pipe goes to `onChunk` on the calling thread as it
    // arrives. Returns the exit status. Throws SystemError when the program cannot be started and
    // CancelledError when `cancel` was raised (the child is stopped first).
    static int runStreaming(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                            const QProcessEnvironment& environment,
                            const std::function<void(const QByteArray& chunk)>& onChunk,
                            const CancelToken& cancel = CancelToken());

    // Like runStreaming, with standard output and standard error kept apart: each piece goes to
    // its own function as it arrives.
    static int runStreamingChannels(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                                    const QProcessEnvironment& environment,
                                    const std::function<void(const QByteArray& chunk)>& onStandardOutput,
                                    const std::function<void(const QByteArray& chunk)>& onStandardError,
                                    const CancelToken& cancel = CancelToken());
};

} // namespace corvane
