#pragma once

#include "Cancellation.h"
#include "Downloader.h"
#include "Error.h"
#include "Settings.h"

#include <QString>
#include <QUrl>

namespace corvane {

// Failures of fetching and unpacking an SDK template archive.
class TempSDKError : public Error {
public:
    enum class Kind { archiveNotFound, unsupportedArchiveFormat, unzipFailed, untarFailed, invalidSDKStructure };

    static TempSDKError archiveNotFound(const QString& path);
    static TempSDKError unsupportedArchiveFormat(const QString& text);
    static TempSDKError unzipFailed();
    static TempSDKError untarFailed();
    static TempSDKError invalidSDKStructure();

    Kind kind() const { return m_kind; }
    // The path or text the error carries (empty for the cases without one).
    const QString& payload() const { return m_payload; }

private:
    TempSDKError(Kind kind, QString payload, QString description);
    Kind m_kind;
    QString m_payload;
};

// Fetches an SDK template archive into the work folder ".template_updater_tmp" beside a project,
// unpacks it and finds the complete template inside. Keeps no state between calls; every
// operation blocks the calling (worker) thread.
class TempSDKManager {
public:
    explicit TempSDKManager(Downloader& downloader, ToolPaths tools = Settings::current().tools);

    // Replaces the project's work folder with an empty one, downloads `url` into it, unpacks the
    // archive there and returns the folder holding the template. Nothing is removed on failure:
    // the job removes the work folder when it ends.
    QString prepareSDK(const QString& projectDir, const QUrl& url, const Downloader::ProgressFn& onProgress = {},
                       const CancelToken& cancel = CancelToken());

    // The same with a work folder of the caller's choice (the update preview keeps its own).
    QString prepareSDKIn(const QString& workFolder, const QUrl& url, const Downloader::ProgressFn& onProgress = {},
                         const CancelToken& cancel = CancelToken());
    // Downloads `url` to `destination`; `onProgress` only hears of downloads whose length is known.
    void download(const QUrl& url, const QString& destination, const Downloader::ProgressFn& onProgress = {},
                  const CancelToken& cancel = CancelToken());

    // Unpacks a ".zip", ".tgz" or ".tar.gz" archive (by its name, in any case) into `destination`.
    // An archive with an entry that would land outside `destination` fails like a broken one.
    void extract(const QString& archive, const QString& destination);

    // `folder` itself when it is a complete template, else its first direct, not hidden,
    // subfolder that is one.
    static QString findTemplateRoot(const QString& folder);
    static bool isCompleteTemplate(const QString& folder);

    // Removes the project's work folder when there is one.
    static void removeTemporaryFolder(const QString& projectDir);

    // "<parent of projectDir>/.template_updater_tmp".
    static QString temporaryFolder(const QString& projectDir);

    // The archive's file name in the work folder for a download address: stem + ".tar.gz" for a
    // path ending in ".tar.gz" (any case), stem + "." + the extension as written otherwise, and
    // stem + ".zip" without an extension.
    static QString archiveFileName(const QUrl& url, const QString& stem = QStringLiteral("sdk"));

    // The text a job shows while a template downloads, e.g. "⬇️ 模板工程下载中 1.5 / 10.0 MB (15%)".
    static QString downloadProgressMessage(qint64 written, qint64 expected);

private:
    Downloader& m_downloader;
    ToolPaths m_tools;
};

} // namespace corvane
