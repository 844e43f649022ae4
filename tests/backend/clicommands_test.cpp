// `corvane-cli template-info` and `corvane-cli ad-package` as a user runs them, against the
// development backend.
#include "support/CliRunner.h"
#include "support/DevBackend.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::DevBackend;
using corvane::test::TempDir;

namespace {

// A short fixed byte string, used as both the template archive and the ad package body. The tests
// only compare it byte for byte.
const QByteArray kZip = QByteArray("PK\x03\x04", 4) + QByteArray("ads");

} // namespace

// Runs the built corvane-cli as a separate process. The backend location and keys are handed over
// through environment variables, not through a shared Settings object.
class CliBackendCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
        // Fails early with the expected binary path when corvane-cli has not been built, rather
        // than reporting confusing exit codes later.
        ASSERT_TRUE(QFileInfo(cli()).isExecutable()) << "corvane-cli is not built: " << cli().toStdString();
        // An Android template project of game "zeqA", build "77".
        project.write("AndroidManifest.xml", R"(<manifest>
  <application>
    <meta-data android:name="UMENG_APPKEY" android:value="zeqA"/>
    <meta-data android:name="DL_Build_ID" android:value="77"/>
  </application>
</manifest>
)");
        project.write("libs/SDK-release.aar", "aar");
    }

    static QString cli() { return test::corvaneCliPath(); }

    // Copies each Settings field the CLI needs into its CORVANE_* environment variable. Tests can
    // then pass altered settings, such as a bad channel key, per run.
    test::CliRun run(const QStringList& args, const Settings& settings)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_BACKEND_URL", settings.backendUrl);
        env.insert("CORVANE_CDN_URL", settings.cdnUrl);
        env.insert("CORVANE_CHANNEL_KEY", settings.channelKey);
        env.insert("CORVANE_SIGNING_KEY", settings.signingKey);
        // A 2000 ms request time-out for the CLI, so a faulty backend ends the run quickly.
        env.insert("CORVANE_REQUEST_TIMEOUT_MS", "2000");
        return test::runCorvaneCli(args, {env, {}, 30000});
    }

    DevBackend backend;
    // project holds the template project written in SetUp; out is a separate folder for downloaded
    // packages and for a directory that is not a project.
    TempDir project;
    TempDir out;
};

// Covers three backend answers: a registered template, a project_url pointing elsewhere, and an
// empty project_url. It also covers an HTTP 500 failure.
TEST_F(CliBackendCommands, TemplateInfo)
{
    const QUrl archive = backend.putTemplate("zeqA", "77", kZip, "tpl.zip", "2022.3.1f1");
    test::CliRun r = run({"template-info", project.path()}, backend.settings());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Output is key=value lines on stdout. The archive URL returned by putTemplate is printed as
    // downloadURL.
    EXPECT_EQ(r.out, "downloadURL=" + archive.toString() + "\nengineVersion=2022.3.1f1\n");
    EXPECT_EQ(r.err, "");

    // ${BASE} in the canned answer stands for the backend's base URL, as the expectation below
    // shows. With no engine version in the answer, only the downloadURL line is printed.
    backend.putProjectAnswer("zeqA", "77", R"({"project_url":"${BASE}/t.zip"})");
    r = run({"template-info", project.path()}, backend.settings());
    EXPECT_EQ(r.out, "downloadURL=" + backend.baseUrl() + "/t.zip\n");

    // "Already current" is a notice on stdout with success.
    backend.putProjectAnswer("zeqA", "77", R"({"project_url":""})");
    r = run({"template-info", project.path()}, backend.settings());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "当前使用的工程模板已经是最新版本，不需要更新\n");

    // On a server error nothing goes to stdout. The exit code is 1 and stderr names the HTTP
    // status.
    backend.setFault("/Varnholt/api/project", {.status = 500});
    r = run({"template-info", project.path()}, backend.settings());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "模板接口请求失败，HTTP 500\n");
}

TEST_F(CliBackendCommands, TemplateInfoFailuresNeverShowKeys)
{
    Settings bad = backend.settings();
    bad.channelKey = "secret-but-not-base64!";
    const test::CliRun r = run({"template-info", project.path()}, bad);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "接口加密密钥无效\n");
    // Neither key may leak into either output stream, even when the key itself is what made the
    // command fail.
    EXPECT_FALSE(r.err.contains(bad.channelKey) || r.out.contains(bad.channelKey));
    EXPECT_FALSE(r.err.contains(bad.signingKey) || r.out.contains(bad.signingKey));

    // out is an empty folder with no manifest, so the command must fail with some message on
    // stderr.
    const test::CliRun notProject = run({"template-info", out.path()}, backend.settings());
    EXPECT_EQ(notProject.exitCode, 1);
    EXPECT_FALSE(notProject.err.isEmpty());
}

TEST_F(CliBackendCommands, AdPackageWritesTheArchiveOrNothing)
{
    backend.putAdPackage("zeqA", "77", kZip);
    const QString target = out.file("ads.zip");
    test::CliRun r = run({"ad-package", project.path(), target}, backend.settings());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(test::readFile(target), kZip);

    // A failure leaves the earlier file untouched and writes no temporary file.
    backend.setFault("/Varnholt/ad/downloadAppCfg", {.status = 404, .body = QByteArray()});
    // Snapshot of the whole output folder, so the failed run can be shown to have changed and
    // added nothing.
    const auto before = test::treeDigest(out.path());
    r = run({"ad-package", project.path(), target}, backend.settings());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "广告配置接口请求失败，HTTP 404\n");
    EXPECT_EQ(test::treeDigest(out.path()), before);

    // The 404 fault is still active, so a run toward a new target must leave no file at all.
    r = run({"ad-package", project.path(), out.file("fresh.zip")}, backend.settings());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(out.file("fresh.zip")));
}
