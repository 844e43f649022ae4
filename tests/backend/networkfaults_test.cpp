// The network failing under a transfer: a connection cut mid-body (with a Content-Length and
// chunked), a server that accepts and never answers, one that sends its headers (and part of the
// body) and then stalls. Each ends within a bounded time with the product's own text for a
// dropped connection or a time-out (the inactivity time-out comes from the settings), and a
// download leaves nothing at its destination but what was there before, and no temporary file.
// Last, the ad configuration package as `corvane-cli ad-package` fetches it, under the same faults.
#include "backend/HttpClient.h"
#include "core/Error.h"
#include "support/DevBackend.h"
#include "support/ScopedSettings.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <memory>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::DevBackend;
using corvane::test::ScopedSettings;
using corvane::test::TempDir;

namespace {

const QString kTimedOut = QStringLiteral("请求超时。");
const QString kConnectionLost = QStringLiteral("网络连接已中断。");
// The inactivity time-out these tests set, and the bound on how long a failure may take.
constexpr int kTimeoutMs = 600;
constexpr int kBoundMs = 6000;

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

struct FaultCase {
    const char* name;
    DevBackend::Fault fault;
    QString expected;
    // Qt 6.4 sometimes takes a chunked body cut at a chunk boundary for a complete one (when it
    // sees the close before it reads the rest) and the client cannot tell: the bytes then reach
    // the reader, whose own checks must fail them. Such cases only run where a reader checks.
    bool qtMayMissTheCut = false;
};

// gtest prints a parameter with this instead of its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

const int kBodySize = 400000;

std::vector<FaultCase> faultCases()
{
    return {
        {"LengthCutMidBody", {.dropAfterBytes = kBodySize / 3}, kConnectionLost},
        {"LengthCutBeforeTheBody", {.dropAfterBytes = 0}, kConnectionLost},
        {"ChunkedCutMidBody", {.chunkSize = 20000, .dropAfterBytes = kBodySize / 3, .chunked = true}, kConnectionLost,
         true},
        {"AcceptsAndNeverAnswers", {.delayMs = 60000}, kTimedOut},
        {"StallsAfterTheHeaders", {.stallAfterBytes = 0}, kTimedOut},
        {"StallsMidBody", {.stallAfterBytes = kBodySize / 2}, kTimedOut},
        {"ChunkedStallsMidBody", {.chunkSize = 20000, .chunked = true, .stallAfterBytes = kBodySize / 2}, kTimedOut},
    };
}

// The ad configuration package may also come as a bare zip, which nothing seals: cut where the
// client cannot see it (no length, or between two chunks), only the archive's own end shows it.
std::vector<FaultCase> adPackageCases()
{
    std::vector<FaultCase> cases = faultCases();
    cases.push_back({"UnsealedCutWithoutALength", {.mode = "plain", .noContentLength = true, .dropAfterBytes = kBodySize / 3},
                     QStringLiteral("广告配置接口返回的不是有效 zip 数据，请联系技术对接确认。")});
    cases.push_back({"UnsealedChunkedCutMidBody",
                     {.mode = "plain", .chunkSize = 20000, .dropAfterBytes = kBodySize / 3, .chunked = true},
                     kConnectionLost, true});
    return cases;
}

// The cases whose failure the HTTP client itself always detects.
std::vector<FaultCase> clientDetectedCases()
{
    std::vector<FaultCase> cases = faultCases();
    std::erase_if(cases, [](const FaultCase& c) { return c.qtMayMissTheCut; });
    return cases;
}

} // namespace

// One development backend for all cases of a suite (starting one costs more than a case); each
// case sets its own fault.
template <typename Base>
class SharedBackend : public Base {
protected:
    static void SetUpTestSuite() { shared = std::make_unique<DevBackend>(); }
    static void TearDownTestSuite() { shared.reset(); }
    void TearDown() override
    {
        if (shared)
            shared->clearFaults();
    }
    static inline std::unique_ptr<DevBackend> shared;
};

class NetworkFaults : public SharedBackend<::testing::TestWithParam<FaultCase>> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shared->isRunning()) << shared->startError().toStdString();
        url = shared->putCdnFile("sdk/jdk-17.zip", body);
        shared->setFault(url.path(), GetParam().fault);
    }

    // Set after the backend's settings, which it changes.
    ScopedSettings timeout{[](Settings& s) { s.requestTimeoutMs = kTimeoutMs; }};
    TempDir dir;
    const QByteArray body = test::randomBytes(kBodySize);
    QUrl url;
};

TEST_P(NetworkFaults, DownloadFailsInTimeAndLeavesNoPartialFile)
{
    // One destination that has an earlier file and one that does not.
    const QString replaced = dir.write("old/jdk.zip", "previous");
    const QString fresh = dir.file("new/jdk.zip");
    for (const QString& destination : {replaced, fresh}) {
        SCOPED_TRACE(destination.toStdString());
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(test::errorOf([&] { HttpClient::shared().download(url, destination); }), GetParam().expected);
        EXPECT_LT(timer.elapsed(), kBoundMs);
    }
    EXPECT_EQ(test::readFile(replaced), "previous");
    EXPECT_EQ(entries(dir.file("old")), QStringList{"jdk.zip"});
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_TRUE(entries(dir.file("new")).isEmpty());
}

TEST_P(NetworkFaults, InMemoryGetFailsInTime)
{
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(test::errorOf([&] { HttpClient::shared().get(url); }), GetParam().expected);
    EXPECT_LT(timer.elapsed(), kBoundMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkFaults, ::testing::ValuesIn(clientDetectedCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// After any of these failures the client is still usable: the next exchange on the same host
// (possibly the same pooled connection) succeeds.
TEST(NetworkFaultsRecovery, TheNextDownloadAfterAFailureSucceeds)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
    ScopedSettings timeout{[](Settings& s) { s.requestTimeoutMs = kTimeoutMs; }};
    TempDir dir;
    const QByteArray body = test::randomBytes(kBodySize);
    const QUrl url = backend.putCdnFile("sdk/gradle-8.10.1-bin.zip", body);
    for (const FaultCase& c : clientDetectedCases()) {
        SCOPED_TRACE(c.name);
        backend.setFault(url.path(), c.fault);
        EXPECT_EQ(test::errorOf([&] { HttpClient::shared().download(url, dir.file("g.zip")); }), c.expected);
        backend.clearFault(url.path());
        HttpClient::shared().download(url, dir.file("g.zip"));
        EXPECT_EQ(test::readFile(dir.file("g.zip")), body);
    }
}

// `corvane-cli ad-package DIR OUT`: the package comes in the answer of a POST to the backend.
class AdPackageNetworkFaults : public SharedBackend<::testing::TestWithParam<FaultCase>> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shared->isRunning()) << shared->startError().toStdString();
        ASSERT_TRUE(QFileInfo(cli()).isExecutable()) << "corvane-cli is not built: " << cli().toStdString();
        project.write("AndroidManifest.xml", R"(<manifest>
  <application>
    <meta-data android:name="UMENG_APPKEY" android:value="zeqA"/>
    <meta-data android:name="DL_Build_ID" android:value="77"/>
  </application>
</manifest>
)");
        project.write("libs/SDK-release.aar", "aar");
        // Large enough that the faults below cut into it (random bytes do not deflate).
        shared->putAdPackage("zeqA", "77", test::makeZip({{"adzconfig.json", test::randomBytes(kBodySize)}}));
    }

    static QString cli() { return test::binaryDir() + "/corvane-cli"; }

    QProcess::ExitStatus run(const QString& outFile, int& exitCode, QString& err)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        shared->addTo(env);
        env.insert("CORVANE_REQUEST_TIMEOUT_MS", QString::number(kTimeoutMs));
        process.setProcessEnvironment(env);
        process.start(cli(), {"ad-package", project.path(), outFile});
        process.waitForFinished(30000);
        exitCode = process.exitCode();
        err = QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus();
    }

    TempDir project;
    TempDir out;
};

TEST_P(AdPackageNetworkFaults, FailsWithTheMessageAndWritesNothing)
{
    shared->setFault("/Varnholt/ad/downloadAppCfg", GetParam().fault);
    const QString earlier = out.write("ads.zip", "earlier package");
    for (const QString& target : {earlier, out.file("fresh.zip")}) {
        SCOPED_TRACE(target.toStdString());
        QElapsedTimer timer;
        timer.start();
        int exitCode = -1;
        QString err;
        ASSERT_EQ(run(target, exitCode, err), QProcess::NormalExit);
        EXPECT_LT(timer.elapsed(), kBoundMs + 2000);
        EXPECT_EQ(exitCode, 1);
        if (GetParam().qtMayMissTheCut)
            EXPECT_TRUE(err == GetParam().expected + "\n" || err.startsWith(QStringLiteral("广告配置"))) << err.toStdString();
        else
            EXPECT_EQ(err, GetParam().expected + "\n");
    }
    EXPECT_EQ(test::readFile(earlier), "earlier package");
    EXPECT_EQ(entries(out.path()), QStringList{"ads.zip"});
}

INSTANTIATE_TEST_SUITE_P(Cases, AdPackageNetworkFaults, ::testing::ValuesIn(adPackageCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });
