#pragma once

#include "core/Error.h"
#include "core/Logger.h"
#include "core/PackageVerification.h"
#include "ipa/IPAExportTypes.h"

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace corvane {

// Failures of the export run itself: domain "IPAExportExecutor", code -1, the message as text.
class IPAExportExecutorError : public DomainError {
public:
    explicit IPAExportExecutorError(const QString& message)
        : DomainError(QStringLiteral("IPAExportExecutor"), -1, message) {}
};

// Turns a prepared iOS project into signed IPA files: clean, manual-signing set-up through
// ipa_config_signing.rb, one archive for a generic iOS device, one export per signing, IPA and
// debug-symbol naming, clean-up, the verification of every IPA made (a report file beside them; a
// failed check fails the run and leaves the IPA for the user to look at), and showing the result.
// Every step goes to the page's log under the stages CLEAN, SIGN, ARCHIVE, EXPORT, DSYM, CLEANUP,
// VERIFY and DONE.
//
// run() blocks while xcodebuild, Ruby and zip run, so it is called on a job's worker thread. Only
// one export runs in the whole process at a time; a second run() fails at once and touches
// nothing.
class IPAExportExecutor {
public:
    // Shows the result to the user: `path` is the one IPA made (`isFile`) or the output folder.
    // The window passes the file manager; without a window nothing is shown.
    using Reveal = std::function<void(const QString& path, bool isFile)>;
    // Runs `xcode-select -p` and returns what it printed (throws when it fails); replaceable so
    // that the environment rules can be tested without the tool.
    using XcodeSelect = std::function<QString()>;

    IPAExportExecutor(IPAExportConfig config, Logger& logger, Reveal reveal = {});

    void run();
    void runXcodebuild(const QString& stage, const QStringList& arguments);

    const IPAExportConfig& config() const { return m_config; }
    const QStringList& generatedIPAs() const { return m_generatedIPAs; }
    // The verification of the last run: one report per IPA made, and the report file (empty when
    // the run ended before it).
    const QList<PackageReport>& verificationReports() const { return m_reports; }
    const QString& verificationReportPath() const { return m_reportPath; }

    // What the IPA exported with `signing` must show: that signing's profile, team and method, the
    // bundle identifier (unless the profile is a wildcard one) and the app information the job
    // wrote into the project (fields left empty are not compared).
    static PackageExpectations expectationsFor(const SigningConfig& signing, const AppBuildInfo& info);

    // The clock used for file names; tests fix it.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // True while some executor of this process is inside run().
    static bool isExportRunning();

    // --- The rules of one run, exposed for exact-output tests ---

    // The signing the archive is made with: the first ad-hoc entry, else the first entry; throws
    // "未找到可用于 Archive 的签名配置" for an empty list.
    static const SigningConfig& archiveSigning(const QList<SigningConfig>& signings);

    // The export options property list (XML) of one signing, with its raw value as `method`, or
    // with the method name the installed Xcode understands (exportOptionsMethod).
    static QByteArray exportOptionsPlist(const SigningConfig& signing);
    static QByteArray exportOptionsPlist(const SigningConfig& signing, const QString& method);

    // A display name made safe for a file name: runs of white space become "_", and so does each
    // of / : \ ? % * | " < >.
    static QString cleanFileName(const QString& name);

    // "<name>_<version>_<build>_<method>_<yyMMddHHmm>" from the app's Info.plist values; missing
    // values fall back to "App", "0.0" and "0".
    static QString outputBaseName(const std::optional<QString>& displayName, const std::optional<QString>& bundleName,
                                  const std::optional<QString>& version, const std::optional<QString>& build,
                                  ExportMethod method, const QDateTime& when);

    // The line filter for xcodebuild output: nothing when the piece is noise, else the level it is
    // logged at (error for diagnostics, info otherwise).
    static std::optional<LogLevel> classifyLine(const QString& piece);
    // Splits one decoded chunk and keeps what the filter keeps, with its level.
    static QList<QPair<QString, LogLevel>> filterChunk(const QString& chunk);

    // PATH for xcodebuild: the system and Xcode tool folders that `current` lacks come first.
    static QString buildPath(const QString& current);
    // The whole environment of an xcodebuild run, made from `base`.
    static QProcessEnvironment buildEnvironment(const QProcessEnvironment& base, const XcodeSelect& xcodeSelect,
                                                const QString& tempDir);
    // The environment for this process: our environment, the configured xcode-select, the
    // system's temporary folder.
    static QProcessEnvironment buildEnvironment();
    // The same with the developer folder already chosen (empty: DEVELOPER_DIR left unset unless
    // `base` has one).
    static QProcessEnvironment environmentFor(const QProcessEnvironment& base, const QString& developerDir,
                                              const QString& tempDir);

    // The developer folder xcodebuild runs in: a DEVELOPER_DIR of `base` as it is; else what
    // xcode-select answers, unless that folder has no usr/bin/xcodebuild (the Command Line Tools
    // alone): then the newest Xcode*.app in `applicationsDir`; without an answer, Xcode.app (or
    // the newest Xcode*.app) in `applicationsDir`, else nothing. `note` receives a line for the
    // log when the Command Line Tools were passed over. Throws IPAExportExecutorError, saying how
    // to select Xcode, when only the Command Line Tools are there.
    static QString resolveDeveloperDir(const QProcessEnvironment& base, const XcodeSelect& xcodeSelect,
                                       const QString& applicationsDir, QString* note = nullptr);
    // The newest Xcode*.app of `applicationsDir` that holds xcodebuild, as its developer folder;
    // empty when there is none.
    static QString newestXcodeDeveloperDir(const QString& applicationsDir);

    // Finds the Xcode of this machine (settings, environment, xcode-select) and reads its version
    // once with `xcodebuild -version`, logging both under `stage`. Throws like
    // resolveDeveloperDir; an unreadable version is logged as a warning and left unknown.
    static XcodeToolchain findToolchain(Logger& logger, const QString& stage);

    static constexpr const char* kDefaultDeveloperDir = "/Applications/Xcode.app/Contents/Developer";

private:
    QProcessEnvironment environment() const;
    QString collectIPA(const QString& exportDir, ExportMethod method, QString* baseName);
    void packDSYMs(const QString& baseName);
    void verifyExports();

    IPAExportConfig m_config;
    Logger& m_logger;
    Reveal m_reveal;
    std::function<QDateTime()> m_clock;
    QStringList m_generatedIPAs;
    QString m_buildDir;
    QString m_archivePath;
    QList<PackageReport> m_reports;
    QString m_reportPath;
    QDateTime m_runStart;   // packages in the output folder written since then belong to another run
    QString ownerFolder() const;   // the project folder the packages belong to
};

} // namespace corvane
