// Downloads and plain exchanges of the shared HTTP client against the development backend.
#include "backend/HttpClient.h"
#include "core/Error.h"
#include "support/DevBackend.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace corvane;
using corvane::test::DevBackend;
using corvane::test::TempDir;

namespace {

// Collects every progress callback as (written, expected) pairs. The mutex serializes appends in
// case the callback is invoked from another thread.
struct ProgressLog {
    std::mutex mutex;
    std::vector<std::pair<qint64, qint64>> reports;
    // The callback captures this, so the ProgressLog must outlive the download it is passed to.
    Downloader::ProgressFn fn()
    {
        return [this](qint64 written, qint64 expected) {
            std::lock_guard lock(mutex);
            reports.emplace_back(written, expected);
        };
    }
};

// Entries of a folder other than the expected ones: a failed download must leave no
// temporary file behind.
QStringList entries(const QString& dir)
{
    // Hidden entries are included so that a dot-named temporary file is also caught. The list is
    // name-sorted, so comparing against one-element lists is stable.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString(); }
    DevBackend backend;
    TempDir dir;
};

TEST_F(HttpClientTest, DownloadReportsProgressAndMovesTheFileIntoPlace)
{
    // 3 MiB plus 17 bytes (3145745) is not a round multiple, so there are many progress reports
    // and a short final read.
    const QByteArray body = test::randomBytes(3 * 1024 * 1024 + 17);
    const QUrl url = backend.putCdnFile("sdk/jdk-17.zip", body);
    // An older file and a missing parent folder: the new file replaces the one, creates the other.
    const QString replaced = dir.write("old/sdk.zip", "stale");
    const QString created = dir.file("new/deeper/sdk.zip");

    // The same download goes once over an existing file and once into folders that do not exist
    // yet.
    for (const QString& destination : {replaced, created}) {
        ProgressLog progress;
        HttpClient::shared().download(url, destination, progress.fn());
        EXPECT_EQ(test::readFile(destination), body);
        ASSERT_FALSE(progress.reports.empty());
        // Reports must never go backwards, must always give the full size as expected, and the
        // last one must reach the full size.
        qint64 last = 0;
        for (const auto& [written, expected] : progress.reports) {
            EXPECT_EQ(expected, body.size());
            EXPECT_GE(written, last);
            last = written;
        }
        EXPECT_EQ(progress.reports.back().first, body.size());
        // Only the final file is left in its folder, so no temporary file is left beside it.
        EXPECT_EQ(entries(QFileInfo(destination).absolutePath()), QStringList{"sdk.zip"});
    }
}

TEST_F(HttpClientTest, DownloadWithoutLengthGivesNoProgressButCompletes)
{
    const QByteArray body = test::randomBytes(300000);
    const QUrl url = backend.putCdnFile("sdk/android_sdk.zip", body);
    // Without a Content-Length the total size is unknown. The expectation below shows that no
    // progress is reported at all, yet all 300000 bytes still arrive.
    backend.setFault("/sdk/android_sdk.zip", {.noContentLength = true, .chunkDelayMs = 5, .chunkSize = 50000});
    ProgressLog progress;
    HttpClient::shared().download(url, dir.file("a.zip"), progress.fn());
    EXPECT_EQ(test::readFile(dir.file("a.zip")), body);
    EXPECT_TRUE(progress.reports.empty());
}

// A 404 with a body is not treated as a failure here: the error body becomes the downloaded file.
TEST_F(HttpClientTest, StatusIsNotExaminedForDownloads)
{
    backend.setFault("/sdk/gradle-8.10.1-bin.zip", {.status = 404, .body = QByteArray("no such file")});
    HttpClient::shared().download(backend.url("/sdk/gradle-8.10.1-bin.zip"), dir.file("g.zip"));
    EXPECT_EQ(test::readFile(dir.file("g.zip")), "no such file");
}

TEST_F(HttpClientTest, DroppedConnectionFailsAndKeepsTheOldFile)
{
    const QUrl url = backend.putCdnFile("sdk/jdk-17.zip", test::randomBytes(500000));
    // The connection closes after 100000 of 500000 bytes. The download must throw and keep
    // "previous" in place.
    backend.setFault("/sdk/jdk-17.zip", {.dropAfterBytes = 100000});
    const QString destination = dir.write("jdk.zip", "previous");
    // errorOf gives the description of what the callable threw. The check against "<no error>"
    // confirms that download did throw.
    const QString description = test::errorOf([&] { HttpClient::shared().download(url, destination); });
    EXPECT_NE(description, "<no error>");
    EXPECT_FALSE(description.isEmpty());
    // No half-written file at the destination and no temporary file beside it.
    EXPECT_EQ(test::readFile(destination), "previous");
    EXPECT_EQ(entries(dir.path()), QStringList{"jdk.zip"});
}

TEST_F(HttpClientTest, CancellingAStalledDownloadStopsItPromptly)
{
    const QUrl url = backend.putCdnFile("sdk/jdk-17.zip", test::randomBytes(400000));
    // 400000 bytes in 10000-byte chunks every 200 ms would take about 8 s. Cancelling at the
    // second progress report must end it well under 3000 ms.
    backend.setFault("/sdk/jdk-17.zip", {.chunkDelayMs = 200, .chunkSize = 10000});
    CancelToken cancel;
    std::atomic<int> reports{0};
    QElapsedTimer timer;
    timer.start();
    const QString description = test::errorOf([&] {
        HttpClient::shared().download(url, dir.file("jdk.zip"), [&](qint64, qint64) {
            if (++reports == 2)
                cancel.cancel();
        }, cancel);
    });
    EXPECT_EQ(description, "任务已取消");
    EXPECT_LT(timer.elapsed(), 3000);
    // The destination was new, so the cancelled download must leave the folder empty.
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST_F(HttpClientTest, HangingServerIsCutOffByTheTimeout)
{
    const QUrl url = backend.putCdnFile("sdk/jdk-17.zip", "x");
    backend.setFault("/sdk/jdk-17.zip", {.delayMs = 10000});
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(test::errorOf([&] {
                  // The fifth argument, 300 ms, is the time-out here. The server's 10000 ms delay
                  // must be cut off long before the 3000 ms bound.
                  HttpClient::shared().download(url, dir.file("jdk.zip"), {}, CancelToken(), 300);
              }),
              "请求超时。");
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST_F(HttpClientTest, TotalTimeoutBoundsATricklingBody)
{
    const QUrl url = backend.putCdnFile("certs/p.mobileprovision", test::randomBytes(100000));
    backend.setFault("/certs/p.mobileprovision", {.chunkDelayMs = 100, .chunkSize = 1000});
    QElapsedTimer timer;
    timer.start();
    // Bytes keep coming, so only the bound on the whole exchange ends it.
    EXPECT_EQ(test::errorOf([&] { HttpClient::shared().get(url, {}, 5000, CancelToken(), 400); }), "请求超时。");
    EXPECT_EQ(test::errorOf([&] {
                  HttpClient::shared().download(url, dir.file("p.mobileprovision"), {}, CancelToken(), 5000, 400);
              }),
              "请求超时。");
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

// Six plain std::threads each download into their own subfolder and then post "{}", which the
// backend refuses with 400. Exceptions are swallowed, so any failure shows up only as a count
// below six.
TEST_F(HttpClientTest, WorksFromThreadsWithoutAnEventLoop)
{
    const QByteArray body = test::randomBytes(200000);
    const QUrl url = backend.putCdnFile("sdk/CocosCreator/CocosDecode.zip", body);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            const QString destination = dir.file(QStringLiteral("t%1/decode.zip").arg(i));
            try {
                HttpClient::shared().download(url, destination);
                const HttpClient::Response r = HttpClient::shared().post(backend.url("/Varnholt/api/project"), "{}",
                                                                         {{"Content-Type", "application/json"}});
                if (test::readFile(destination) == body && r.isHttp && r.statusCode == 400)
                    ++ok;
            } catch (...) {
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 6);
}

// A private client rather than the shared one, so stop() does not affect other tests.
TEST_F(HttpClientTest, StoppingTheClientEndsRunningExchanges)
{
    const QUrl url = backend.putCdnFile("sdk/jdk-17.zip", test::randomBytes(400000));
    backend.setFault("/sdk/jdk-17.zip", {.chunkDelayMs = 200, .chunkSize = 10000});
    HttpClient client;
    std::atomic<bool> started{false};
    QString description;
    std::thread worker([&] {
        description = test::errorOf([&] {
            client.download(url, dir.file("jdk.zip"), [&](qint64, qint64) { started = true; });
        });
    });
    // Waits up to 5000 ms for the first progress report, so stop() hits a download that is truly
    // running.
    ASSERT_TRUE(test::spinUntil([&] { return started.load(); }, 5000));
    client.stop();
    worker.join();
    EXPECT_EQ(description, "任务已取消");
    EXPECT_TRUE(entries(dir.path()).isEmpty());
    // A stopped client refuses any new exchange with its own error.
    EXPECT_EQ(test::errorOf([&] { client.get(url); }), "网络客户端已停止");
}

// Non-2xx answers come back as a Response with status and body instead of being thrown.
TEST_F(HttpClientTest, PostReturnsAnyStatusWithItsBody)
{
    backend.setFault("/Varnholt/api/project", {.status = 503, .body = QByteArray("busy")});
    // The server checks the envelope first; this one is refused before the fault applies.
    const HttpClient::Response refused =
        HttpClient::shared().post(backend.url("/Varnholt/api/project"), "{}", {{"Content-Type", "application/json"}});
    EXPECT_TRUE(refused.isHttp);
    EXPECT_EQ(refused.statusCode, 400);
    const HttpClient::Response missing = HttpClient::shared().get(backend.url("/sdk/none.zip"));
    EXPECT_EQ(missing.statusCode, 404);
    EXPECT_TRUE(missing.body.contains("not found"));
}

// Both download and in-memory get must return the same bytes over https as over plain http.
TEST(HttpClientTls, HttpsWithATrustedCertificate)
{
    DevBackend backend(DevBackend::Options{.tls = true});
    ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
    ASSERT_TRUE(backend.baseUrl().startsWith("https://"));
    const QByteArray body = test::randomBytes(100000);
    const QUrl url = backend.putCdnFile("certs/c.p12", body);
    TempDir dir;
    HttpClient::shared().download(url, dir.file("c.p12"));
    EXPECT_EQ(test::readFile(dir.file("c.p12")), body);
    EXPECT_EQ(HttpClient::shared().get(url).body, body);
}
