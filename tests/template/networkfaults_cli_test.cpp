// The template archive download of `corvane-cli sdk-update` when the network fails mid-transfer:
// the job ends within a bounded time with "执行失败：" and the client's text for a dropped
// connection or a time-out (inactivity time-out from CORVANE_REQUEST_TIMEOUT_MS), the project is
// untouched and the temporary folder with any partial archive is gone.
#include "support/DevBackend.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString kZeqId = QStringLiteral("5f1e2d3c4b5a69788796a5b4");
const QString kBuildId = QStringLiteral("DL20250101");
constexpr int kTimeoutMs = 600;

struct FaultCase {
    const char* name;
    DevBackend::Fault fault;
    QString message;
    // Qt 6.4 may take a chunked body cut at a chunk boundary for a complete one; the archive's
    // unpacking then refuses the truncated zip, and the job fails all the same.
    QString otherwise{};
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<FaultCase> faultCases()
{
    // The archive is a few hundred kilobytes (padding below); every fault strikes inside it.
    return {
        {"LengthCutMidBody", {.dropAfterBytes = 100000}, QStringLiteral("网络连接已中断。")},
        {"ChunkedCutMidBody", {.chunkSize = 16384, .dropAfterBytes = 100000, .chunked = true},
         QStringLiteral("网络连接已中断。"), QStringLiteral("SDK 解压失败（zip）")},
        {"AcceptsAndNeverAnswers", {.delayMs = 60000}, QStringLiteral("请求超时。")},
        {"StallsMidBody", {.stallAfterBytes = 100000}, QStringLiteral("请求超时。")},
    };
}

} // namespace

class SdkUpdateNetworkFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SdkUpdateNetworkFaults, EndsWithTheMessageAndLeavesNoPartialArchive)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
    TemplateArchiveBuilder sdk(TemplateKind::iosCocos, QStringLiteral("3.1.0"));
    sdk.setIdentity(kZeqId, kBuildId);
    // Random bytes: they stay as large in the zip.
    sdk.setFile(QStringLiteral("SupportResource/padding.bin"), randomBytes(300000));
    TempDir archives;
    const QByteArray archive = readFile(sdk.writeArchive(archives.file("t.zip"), ArchiveFormat::zip));
    ASSERT_GT(archive.size(), 200000);
    const QUrl url = backend.putTemplate(kZeqId, kBuildId, archive, QStringLiteral("t.zip"), QStringLiteral("3.8.2"));
    backend.setFault(url.path(), GetParam().fault);

    TempDir dir;
    const QString project = dir.file(QStringLiteral("PuzzleGame"));
    XcodeProjectFixture fixture(XcodeProjectFixture::Engine::cocos3);
    fixture.projectName(QStringLiteral("PuzzleGame")).zeqId(kZeqId).dlBuildId(kBuildId);
    fixture.write(project);
    const auto before = treeDigest(project);

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    backend.addTo(env);
    env.insert(QStringLiteral("CORVANE_REQUEST_TIMEOUT_MS"), QString::number(kTimeoutMs));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(binaryDir() + QStringLiteral("/corvane-cli"), {QStringLiteral("sdk-update"), QStringLiteral("--yes"), project});
    ASSERT_TRUE(process.waitForFinished(60000));
    // The backup before the download takes its share; the fault itself costs one time-out.
    EXPECT_LT(timer.elapsed(), 20000);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 1) << out.toStdString();
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("执行失败：") + GetParam().message)
                || (!GetParam().otherwise.isEmpty() && lines.last().endsWith(QStringLiteral("执行失败：") + GetParam().otherwise)))
        << out.toStdString();

    EXPECT_EQ(treeDigest(project), before);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral(".template_updater_tmp"))));
    // Beside the project only the backup made before the download is left.
    const QStringList siblings = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : siblings)
        EXPECT_TRUE(name == QStringLiteral("PuzzleGame") || name.startsWith(QStringLiteral("PuzzleGame_backup_")))
            << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, SdkUpdateNetworkFaults, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });
