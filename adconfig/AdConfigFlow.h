#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace corvane {

class Logger;
class Project;

// Fetches a game's ad configuration package (zip bytes) for (zeqId, dlBuildId). Production code
// uses the ad config package service; tests may hand in their own.
using AdConfigPackageDownload = std::function<QByteArray(const QString& zeqId, const QString& dlBuildId)>;

// The ad configuration package service of the settings' tools backend.
AdConfigPackageDownload defaultAdConfigPackageDownload();

// The ad configuration update job's steps, from recognising the project to the updater's closing
// line. Runs on the job's worker thread and throws the first failure; the page logs it and
// finishes.
class AdConfigUpdateJob {
public:
    // `project` is read when the job starts.
    static void run(const Project& project, Logger& logger, const AdConfigPackageDownload& download);
};

// The refresh of the ad configuration that both export jobs run before building. It never fails:
// a failure becomes a warning line and the export goes on; whatever the updater already changed
// stays changed.
class PreExportAdConfigStep {
public:
    enum class Export { ipa, android };
    // `project` is the reading the export took when it started.
    static void run(Export kind, const Project& project, Logger& logger, const AdConfigPackageDownload& download);
};

} // namespace corvane
