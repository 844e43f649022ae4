#pragma once

#include "adconfig/AdConfigFlow.h"
#include "android/AndroidBuildEnvironment.h"
#include "core/Cancellation.h"
#include "project/Project.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <functional>
#include <optional>

namespace corvane {

class Logger;

// A package type the export can build. The enumeration order is the raw-value order of the
// original type list; APK is still always built first.
enum class AndroidExportType { aab, apk };

QString rawValue(AndroidExportType type);          // "AAB", "APK"
QString gradleTask(AndroidExportType type);        // "bundleRelease", "assembleRelease"
QString outputSubfolder(AndroidExportType type);   // "bundle", "apk"
QString fileExtension(AndroidExportType type);     // "aab", "apk"

struct AndroidExportConfig {
    Project project;  // read when the export starts
    QString versionName;
    QString versionCode;
    QList<AndroidExportType> exportTypes;  // order matters only for the closing line
    QString outputDir;
};

// Everything one Gradle run printed. Appends may come from any thread; they never interleave.
class OutputCollector {
public:
    void append(const QString& text);
    QString output() const;

private:
    mutable QMutex m_mutex;
    QString m_output;
};

// Picks the lines of Gradle's output worth showing live: task and configuration progress is
// dropped, errors, warnings and the build verdict are kept. Output arrives in pieces that need
// not end at a line break, so an unfinished line is held until its end arrives (or the run ends).
class GradleLiveFilter {
public:
    // The complete lines of `text` (after what was held) that are worth showing.
    QStringList feed(const QString& text);
    // The held unfinished line, when it is worth showing.
    QStringList flush();

    static bool isShown(const QString& line);

private:
    QString m_pending;
};

// Runs one Android export: provisions the build tools, refreshes the ad configuration, runs the
// project's Gradle wrapper once per package type (APK before AAB), copies each package into the
// output folder under a name made of the app name, versions, type and time, and reveals the result.
//
// Created per export. `run` blocks (downloads, Gradle), so it is called on a job's worker thread;
// its log lines reach the logger's thread in order. Only one export runs per process.
class AndroidExportExecutor {
public:
    // Shows the packages in the file manager (one file: selected; several: their folder). Called
    // on the worker thread; hosts without a window give none.
    using RevealFn = std::function<void(const QStringList& files, const QString& outputDir)>;

    struct Services {
        // The tool provisioning (default: the user's real places, the settings' CDN).
        AndroidEnvironmentProvisioner* provisioner = nullptr;
        // The ad configuration package (default: the settings' tools backend).
        AdConfigPackageDownload adConfigDownload;
        RevealFn reveal;
        CancelToken cancel;
    };

    AndroidExportExecutor(AndroidExportConfig config, Logger& logger);
    AndroidExportExecutor(AndroidExportConfig config, Logger& logger, Services services);

    const AndroidExportConfig& config() const { return m_config; }
    const QStringList& generatedFiles() const { return m_generatedFiles; }

    void run();

    // Runs the wrapper with `tasks`; returns on exit status 0, else logs the failure summary and
    // throws "Gradle 任务失败（exit N）".
    void runGradle(const QString& stage, const QStringList& tasks, const AndroidBuildEnvironment& environment);

    // A release package a Gradle run wrote.
    struct PackageOutput {
        QString path;
        QString flavor;           // empty without product flavours
        bool isUnsigned = false;  // "…-unsigned.apk": no device installs it until it is signed
    };
    struct OutputSearch {
        QList<PackageOutput> packages;  // one per flavour, ordered by flavour
        QStringList stale;              // project-relative packages older than the run
    };
    // The folders searched for packages of `type`, relative to the project, in order.
    static QStringList searchedFolders(AndroidExportType type);
    // The release packages of `type` written since `since`, from the first searched folder that has
    // any (flat, `<flavor>/release/` and `<flavor>Release/` layouts; the newest per flavour).
    // Debug packages and packages left by earlier builds never count.
    OutputSearch findOutputs(AndroidExportType type, const QDateTime& since) const;
    // Whether a file modified at `modified` was written at or after `since`, on file systems that
    // keep times to the second (HFS+) or to two seconds (FAT) as well.
    static bool isWrittenSince(const QDateTime& modified, const QDateTime& since);
    // Copies `package` into the output folder under its export name; returns the copy's path.
    QString copyOutput(const QString& package, AndroidExportType type) const;
    QString copyOutput(const PackageOutput& package, AndroidExportType type) const;
    static std::optional<QString> readAppName(const QString& projectDir);

    // The verification report file this export wrote into the output folder; empty until then.
    const QString& reportFile() const { return m_reportFile; }
    // Checks every package of this export against the versions it was given (a verification
    // stage in the log, the report file in the output folder); throws the first ❌'s text. The
    // packages stay where they are, so that the user can look at them.
    void verifyPackages(const AndroidBuildEnvironment& environment);

    // True while an export of this process runs.
    static bool isExportRunning();

    // ---- the pieces, for tests and reuse

    // The environment Gradle runs with: `base` with the tools' places and a UTF-8 locale.
    static QProcessEnvironment gradleEnvironment(const QProcessEnvironment& base, const AndroidBuildEnvironment& environment);
    // Lines that point at the cause of a failed build.
    static bool isErrorLine(const QString& line);
    struct FailureSummary {
        QString heading;    // "--- 错误详情 ---" or "--- 构建输出（最后 30 行）---"
        QStringList lines;
    };
    static FailureSummary failureSummary(const QString& output);

private:
    void runStage(AndroidExportType type, const AndroidBuildEnvironment& environment);

    AndroidExportConfig m_config;
    Logger& m_logger;
    Services m_services;
    QStringList m_generatedFiles;
    QDateTime m_runStart;   // packages in the output folder written since then belong to another run
    QStringList m_unsignedFiles;
    QString m_reportFile;
};

} // namespace corvane
