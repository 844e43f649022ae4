#pragma once

#include "core/Cancellation.h"
#include "project/CocosDetection.h"

#include <QString>
#include <QUrl>

namespace corvane {

class HttpClient;
class Logger;

// Makes an iOS Cocos template project use the game's encrypted resources, in three steps:
// Step 1 references the `game_resources` folder in the Xcode project, Step 2 injects the
// decryption source of the engine generation, Step 3 installs the prebuilt decryption library
// (downloaded from the CDN) as the folder `CocosDecode` in the project root and adds it to the
// Xcode project. The project edits are done by the application's Ruby scripts.
//
// Created for one run. `run` blocks (downloads, unzip, scripts), so it is called on a job's worker
// thread; its log lines reach the logger's thread in order. It throws the first failure met:
// CocosEncryptionError, the script runner's failure, or a platform error. Steps already done stay
// done; the temporary download folder is always removed again.
class CocosEncryptionExecutor {
public:
    // The CDN path of the decryption library archive.
    static QString archivePath() { return QStringLiteral("/sdk/CocosCreator/CocosDecode.zip"); }
    static QString tempFolderPrefix() { return QStringLiteral("Corvane-CocosDecode-"); }

    // `http` fetches the library archive (the shared client unless a test hands in its own).
    CocosEncryptionExecutor(QString projectRoot, QString gameResourcesURL, CocosEngineVersion engineVersion,
                            Logger& logger, HttpClient* http = nullptr, CancelToken cancel = CancelToken());

    const QString& projectRoot() const { return m_projectRoot; }
    const QString& gameResourcesURL() const { return m_gameResourcesURL; }
    CocosEngineVersion engineVersion() const { return m_engineVersion; }

    void run() const;

    // Whether `folder` holds a usable decryption library: the three source files and the static
    // library (at its top or in iOS/libs), and no symbolic link that leads out of the folder.
    static bool isValidLibraryFolder(const QString& folder);

private:
    QString findScript(const QString& name) const;
    void runScript(const QString& name, const QStringList& arguments, const QString& stage) const;
    // Downloads, unpacks and installs the library; returns the installed folder.
    QString obtainLibraryFolder() const;
    void downloadArchive(const QString& destination) const;
    void unpackArchive(const QString& zipPath, const QString& extractedPath) const;
    void removeStaleLibraries(const QString& keptFolder) const;

    QString m_projectRoot;
    QString m_gameResourcesURL;
    CocosEngineVersion m_engineVersion;
    Logger& m_logger;
    HttpClient* m_http;
    CancelToken m_cancel;
};

} // namespace corvane
