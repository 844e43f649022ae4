#pragma once

#include <QByteArray>
#include <QString>

namespace corvane {

class Logger;

// Puts a downloaded ad configuration package into an Android template project: every file of the
// package replaces the ad configuration files of the project's "assets" folder.
class AndroidAdConfigUpdater {
public:
    // Runs on a job's worker thread; the work folder is removed on every way out once unpacking
    // started. Files already deleted or written stay when a later step fails.
    static void update(const QString& projectPath, const QByteArray& package, Logger& logger);
};

// Puts a downloaded ad configuration package into an iOS template project: the package's ad
// configuration files replace those of the project's "ios" folder, then the Xcode project is told
// about them by the sync script.
class IOSAdConfigUpdater {
public:
    static void update(const QString& projectPath, const QByteArray& package, Logger& logger);
};

} // namespace corvane
