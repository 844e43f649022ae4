// Template archives fetched over HTTP from the development backend, through the application's
// HTTP client: the download seam, progress, the archive naming and the unpacking end to end.

#include "backend/HttpClient.h"
#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Job.h"
#include "core/Logger.h"
#include "core/TempSDKManager.h"
#include "template/AndroidTemplateUpdater.h"

#include "support/DevBackend.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Runs `work` on a worker thread, as jobs do, while this thread (the logger's) keeps processing
// events; rethrows what the work threw.
void runAsJob(Logger& logger, const std::function<void()>& work)
{
    bool done = false;
    std::exception_ptr error;
    runOnWorker(&logger, work, [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done; }, 120000));
    logger.sync();
    if (error)
        std::rethrow_exception(error);
}

QString describe(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const Error& e) {
        return e.description();
    }
    return QStringLiteral("<no error>");
}

class TemplateArchiveOverHttp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.isRunning()) << qPrintable(backend.startError()); }

    DevBackend backend;
    TempDir dir;
    QString project = dir.mkdir(QStringLiteral("parent/Game"));
};

} // namespace

TEST_F(TemplateArchiveOverHttp, PrepareSDKWithAndWithoutLength)
{
    TemplateArchiveBuilder builder(TemplateKind::iosUnity);
    builder.setFile(QStringLiteral("SupportResource/padding.bin"), QByteArray(2 * 1024 * 1024, '\0') + QByteArray("end"));
    const QByteArray archive = readFile(builder.writeArchive(dir.file(QStringLiteral("t.tar.gz")), ArchiveFormat::tarGz));
    const QUrl url = backend.putTemplate(QStringLiteral("zeq1"), QStringLiteral("b1"), archive, QStringLiteral("Template.TAR.GZ"));

    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength);
        if (!withLength) {
            DevBackend::Fault fault;
            fault.noContentLength = true;
            backend.setFault(url.path(), fault);
        }
        TempSDKManager manager(HttpClient::shared());
        QList<QPair<qint64, qint64>> reports;
        QMutex mutex;
        const QString root = manager.prepareSDK(project, url, [&](qint64 written, qint64 expected) {
            QMutexLocker lock(&mutex);
            reports.append({written, expected});
        });
        EXPECT_EQ(root, TempSDKManager::temporaryFolder(project) + QStringLiteral("/SDKTemplate"));
        EXPECT_TRUE(QFileInfo::exists(TempSDKManager::temporaryFolder(project) + QStringLiteral("/sdk.tar.gz")));
        EXPECT_EQ(readFile(root + QStringLiteral("/Libraries/Plugins/iOS/ZEQUnityAds.mm")),
                  builder.file(QStringLiteral("Libraries/Plugins/iOS/ZEQUnityAds.mm")));
        if (withLength) {
            ASSERT_FALSE(reports.isEmpty());
            EXPECT_EQ(reports.last(), qMakePair(qint64(archive.size()), qint64(archive.size())));
        } else {
            EXPECT_TRUE(reports.isEmpty());
        }
    }
}

TEST_F(TemplateArchiveOverHttp, ErrorPagesAndCutConnectionsFail)
{
    TemplateArchiveBuilder builder(TemplateKind::iosCocos);
    const QByteArray archive = readFile(builder.writeArchive(dir.file(QStringLiteral("t.zip")), ArchiveFormat::zip));
    const QUrl url = backend.putTemplate(QStringLiteral("zeq1"), QStringLiteral("b1"), archive, QStringLiteral("template.zip"));

    // The status is not examined: the error page is saved and fails as an archive.
    DevBackend::Fault notFound;
    notFound.status = 404;
    notFound.body = QByteArray("<html><body>Not Found</body></html>");
    backend.setFault(url.path(), notFound);
    TempSDKManager manager(HttpClient::shared());
    EXPECT_EQ(describe([&] { manager.prepareSDK(project, url); }), QStringLiteral("SDK 解压失败（zip）"));

    // A connection cut short is a transport failure; no partial archive is unpacked.
    DevBackend::Fault cut;
    cut.dropAfterBytes = archive.size() / 2;
    backend.setFault(url.path(), cut);
    EXPECT_THROW(manager.prepareSDK(project, url), SystemError);
    EXPECT_FALSE(QFileInfo::exists(TempSDKManager::temporaryFolder(project) + QStringLiteral("/SDKTemplate")));
}

TEST_F(TemplateArchiveOverHttp, AndroidUpdateRewritesTheDownloadLine)
{
    writeFile(project + QStringLiteral("/AndroidManifest.xml"), "<manifest/>");
    writeFile(project + QStringLiteral("/libs/SDK-release.aar"), "old");
    writeFile(project + QStringLiteral("/build.gradle"), "android {\n    assetPacks = [\":pack_a\"]\n}\n");
    TemplateArchiveBuilder builder(TemplateKind::android);
    builder.setGradleMarker(true);
    builder.setFile(QStringLiteral("assets/big.bin"), QByteArray(1536 * 1024, '\x11'));
    const QByteArray archive = readFile(builder.writeArchive(dir.file(QStringLiteral("a.zip")), ArchiveFormat::zip));
    const QUrl url = backend.putTemplate(QStringLiteral("zeq1"), QStringLiteral("b1"), archive, QStringLiteral("android.zip"));

    Logger logger;
    runAsJob(logger, [&] { AndroidTemplateUpdater(HttpClient::shared()).run(project, url, logger); });

    QStringList messages;
    for (const LogEntry& entry : logger.logs())
        messages << entry.message;
    const QString size = QString::asprintf("%.1f", double(archive.size()) / 1048576.0);
    EXPECT_TRUE(messages.contains(QStringLiteral("⬇️ 模板工程下载中 ") + size + QStringLiteral(" / ") + size + QStringLiteral(" MB (100%)"))) << qPrintable(messages.join('\n'));
    EXPECT_FALSE(messages.contains(QStringLiteral("⬇️ 开始下载模板工程...")));
    EXPECT_EQ(messages.last(), QStringLiteral("🎉🎉🎉 Android 模板工程更新完成 🎉🎉🎉"));
    EXPECT_EQ(readFile(project + QStringLiteral("/libs/SDK-release.aar")), builder.file(QStringLiteral("libs/SDK-release.aar")));
    // Above the template's marker, at its indentation.
    EXPECT_TRUE(QString::fromUtf8(readFile(project + QStringLiteral("/build.gradle"))).contains(QStringLiteral("    assetPacks = [\":pack_a\"]\n    /**android**/\n")));
    EXPECT_EQ(readFile(project + QStringLiteral("/settings.gradle")), QByteArray("include ':app'\ninclude ':pack_a'\n"));
}
