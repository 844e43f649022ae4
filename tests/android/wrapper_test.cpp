// The project's Gradle wrapper: its settings, the folder it installs a distribution in, the Java
// versions a Gradle runs on, and putting our Gradle where the wrapper finds it.
#include "android/GradleWrapper.h"
#include "android_support.h"
#include "core/FileOps.h"
#include "support/AndroidStandIns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

struct WrapperRun {
    int exitCode = -1;
    QString output;
};

// Runs the gradlew stand-in in `project` as the export would, with `javaHome` and the Gradle user
// home `gradleUserHome`, and `gradleOnPath` first on PATH (which the wrapper must ignore).
WrapperRun runStandIn(const QString& project, const QString& javaHome, const QString& gradleUserHome, const QString& sdk,
                      const QString& gradleOnPath)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("JAVA_HOME"), javaHome);
    env.insert(QStringLiteral("GRADLE_USER_HOME"), gradleUserHome);
    env.insert(QStringLiteral("ANDROID_HOME"), sdk);
    env.insert(QStringLiteral("PATH"), gradleOnPath + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
    for (const char* name : {"STANDIN_GRADLE_MODE", "STANDIN_GRADLE_OUTPUT", "STANDIN_GRADLE_VARIANT", "STANDIN_GRADLE_FLAVORS",
                             "STANDIN_GRADLE_SIGNED"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(project);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(project + QStringLiteral("/gradlew"), {QStringLiteral("assembleRelease"), QStringLiteral("--no-daemon")});
    WrapperRun run;
    if (!process.waitForFinished(30000))
        return run;
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

} // namespace

// ---- settings

TEST(GradleWrapperConfig, ReadsTheDistributionAsTheWrapperTaskWritesIt)
{
    const auto config = GradleWrapperConfig::parse(QStringLiteral("#Tue Oct 01 10:00:00 CST 2024\n"
                                                                  "distributionBase=GRADLE_USER_HOME\n"
                                                                  "distributionPath=wrapper/dists\n"
                                                                  "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.10.1-all.zip\n"
                                                                  "zipStoreBase=GRADLE_USER_HOME\n"
                                                                  "zipStorePath=wrapper/dists\n"));
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->distributionUrl, QStringLiteral("https://services.gradle.org/distributions/gradle-8.10.1-all.zip"));
    EXPECT_EQ(config->archiveName(), QStringLiteral("gradle-8.10.1-all.zip"));
    EXPECT_EQ(config->distributionName(), QStringLiteral("gradle-8.10.1-all"));
    EXPECT_EQ(config->gradleVersion(), QStringLiteral("8.10.1"));
    EXPECT_EQ(config->distributionType(), QStringLiteral("all"));
}

TEST(GradleWrapperConfig, PropertiesSyntaxCommentsSeparatorsAndContinuations)
{
    const auto config = GradleWrapperConfig::parse(QStringLiteral("! a comment\r\n"
                                                                  "  # distributionUrl=https\\://wrong/gradle-1.0-bin.zip\r\n"
                                                                  "distributionUrl : https\\://mirrors.example.com/gradle/\\\r\n"
                                                                  "    gradle-8.11-rc-1-bin.zip\r\n"
                                                                  "distributionBase PROJECT\r\n"
                                                                  "distributionPath=gradle/dists\r\n"));
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->distributionUrl, QStringLiteral("https://mirrors.example.com/gradle/gradle-8.11-rc-1-bin.zip"));
    EXPECT_EQ(config->gradleVersion(), QStringLiteral("8.11-rc-1"));
    EXPECT_EQ(config->distributionType(), QStringLiteral("bin"));
    EXPECT_EQ(config->distributionBase, QStringLiteral("PROJECT"));
    EXPECT_EQ(config->zipStoreBase, QStringLiteral("GRADLE_USER_HOME"));

    EXPECT_FALSE(GradleWrapperConfig::parse(QStringLiteral("distributionBase=GRADLE_USER_HOME\n")).has_value());
    const auto custom = GradleWrapperConfig::parse(QStringLiteral("distributionUrl=https\\://example.com/dist/tool.zip\n"));
    ASSERT_TRUE(custom.has_value());
    EXPECT_EQ(custom->gradleVersion(), QString());
    EXPECT_EQ(custom->distributionType(), QString());
}

// The hashes of real wrapper folders seen on machines and in public build logs.
TEST(GradleWrapperConfig, TheFolderHashIsTheAddresssMd5InBase36)
{
    EXPECT_EQ(GradleWrapperConfig::urlHash(QStringLiteral("https://services.gradle.org/distributions/gradle-8.10.1-bin.zip")),
              QStringLiteral("e90i968nv55tch01zkse4avv3"));
    EXPECT_EQ(GradleWrapperConfig::urlHash(QStringLiteral("https://services.gradle.org/distributions/gradle-5.4-all.zip")),
              QStringLiteral("9q7zx9z650v1spbt032ijbiwh"));
    EXPECT_EQ(GradleWrapperConfig::urlHash(QStringLiteral("https://services.gradle.org/distributions/gradle-5.5.1-bin.zip")),
              QStringLiteral("cfsov38hb3r1zj4ic9bbjcc7n"));

    GradleWrapperConfig config;
    config.distributionUrl = QStringLiteral("https://services.gradle.org/distributions/gradle-8.10.1-bin.zip");
    EXPECT_EQ(config.distributionDir(QStringLiteral("/home/dev/.gradle"), QStringLiteral("/work/Game")),
              QStringLiteral("/home/dev/.gradle/wrapper/dists/gradle-8.10.1-bin/e90i968nv55tch01zkse4avv3"));
    EXPECT_EQ(config.markerFile(QStringLiteral("/home/dev/.gradle"), QStringLiteral("/work/Game")),
              QStringLiteral("/home/dev/.gradle/wrapper/dists/gradle-8.10.1-bin/e90i968nv55tch01zkse4avv3/gradle-8.10.1-bin.zip.ok"));
    config.distributionBase = QStringLiteral("PROJECT");
    EXPECT_EQ(config.distributionDir(QStringLiteral("/home/dev/.gradle"), QStringLiteral("/work/Game")),
              QStringLiteral("/work/Game/wrapper/dists/gradle-8.10.1-bin/e90i968nv55tch01zkse4avv3"));
}

TEST(GradleJavaCompatibility, TheHighestJavaEachGradleRunsOn)
{
    const std::pair<const char*, int> cases[] = {{"7.2", 16},   {"7.3", 17},    {"7.6.4", 19}, {"8.4", 20},        {"8.5", 21},
                                                 {"8.9", 22},   {"8.10", 23},   {"8.10.1", 23}, {"8.11-rc-1", 23}, {"8.14.3", 24},
                                                 {"9.0.0", 24}, {"9.1.0", 25},  {"9.4", 26},   {"x", 0}};
    for (const auto& [gradle, java] : cases)
        EXPECT_EQ(GradleJavaCompatibility::highestJavaMajor(QString::fromLatin1(gradle)), java) << gradle;
}

// ---- our Gradle where the wrapper looks for it

struct PlacedGradle : ToolPlaces {
    QString project = dir.mkdir(QStringLiteral("Game"));
    QString gradleHome = tools_(QStringLiteral("gradle-8.10.1"));
    Logger logger;

    PlacedGradle()
    {
        const QString launcher = gradleHome + QStringLiteral("/bin/gradle");
        writeFile(launcher, "#!/bin/sh\necho 'Gradle 8.10.1'\n");
        QFile::setPermissions(launcher, QFile::permissions(launcher) | QFile::ExeOwner);
        writeFile(gradleHome + QStringLiteral("/lib/gradle-launcher-8.10.1.jar"), "PK");
    }
    QString place(const QString& url)
    {
        writeWrapperProperties(project, url);
        provisioner(&logger).prepareWrapperDistribution(project, gradleHome);
        logger.sync();
        return messages(logger).join(QLatin1Char('\n'));
    }
};

TEST(PrepareWrapperDistribution, OurGradleGoesWhereTheWrapperLooksWithItsMarker)
{
    for (const char* type : {"bin", "all"}) {
        PlacedGradle placed;
        const QString url = providedGradleDistributionUrl(QString::fromLatin1(type));
        const QString log = placed.place(url);
        const QString name = QStringLiteral("gradle-8.10.1-") + QLatin1String(type);
        const QString dist = placed.locations.gradleUserHome + QStringLiteral("/wrapper/dists/") + name + QLatin1Char('/')
            + GradleWrapperConfig::urlHash(url);
        EXPECT_EQ(listTree(dist), (QStringList{QStringLiteral("gradle-8.10.1"), name + QStringLiteral(".zip.ok"), QStringLiteral("gradle-8.10.1/bin"),
                                               QStringLiteral("gradle-8.10.1/bin/gradle"), QStringLiteral("gradle-8.10.1/lib"),
                                               QStringLiteral("gradle-8.10.1/lib/gradle-launcher-8.10.1.jar")}))
            << type;
        EXPECT_TRUE(QFileInfo(dist + QStringLiteral("/gradle-8.10.1/bin/gradle")).isExecutable());
        EXPECT_TRUE(log.contains(QStringLiteral("已将 Gradle 8.10.1 放入 Gradle Wrapper 的目录（无需联网下载）：") + dist)) << log.toStdString();
        // Nothing is left beside it, and a second export finds it there.
        EXPECT_EQ(QDir(QFileInfo(dist).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QFileInfo(dist).fileName()});
        placed.logger.clear();
        EXPECT_TRUE(placed.place(url).startsWith(QStringLiteral("Gradle Wrapper 将使用本机已有的 Gradle 8.10.1：") + dist));
    }
}

TEST(PrepareWrapperDistribution, GradleUserHomeIsHonouredAndAnUnfinishedUnpackingIsReplaced)
{
    PlacedGradle placed;
    placed.locations.gradleUserHome = placed.dir.file(QStringLiteral("ci-gradle-home"));
    const QString url = providedGradleDistributionUrl();
    const QString dist = placed.locations.gradleUserHome + QStringLiteral("/wrapper/dists/gradle-8.10.1-bin/e90i968nv55tch01zkse4avv3");
    // A download the wrapper started and never finished: half a folder, no marker.
    writeFile(dist + QStringLiteral("/gradle-8.10.1/lib/partial.jar"), "PK");
    writeFile(dist + QStringLiteral("/gradle-8.10.1-bin.zip.part"), "x");
    placed.place(url);
    EXPECT_TRUE(QFileInfo::exists(dist + QStringLiteral("/gradle-8.10.1-bin.zip.ok")));
    EXPECT_TRUE(QFileInfo::exists(dist + QStringLiteral("/gradle-8.10.1/bin/gradle")));
    EXPECT_FALSE(QFileInfo::exists(dist + QStringLiteral("/gradle-8.10.1/lib/partial.jar")));
    EXPECT_FALSE(QFileInfo::exists(placed.locations.homeDir + QStringLiteral("/.gradle")));
}

TEST(PrepareWrapperDistribution, AnotherVersionIsLeftToTheWrapperAndTheLogSaysItWillDownload)
{
    PlacedGradle placed;
    const QString log = placed.place(QStringLiteral("https://services.gradle.org/distributions/gradle-8.7-bin.zip"));
    EXPECT_EQ(log, QStringLiteral("⚠️ 工程的 Gradle Wrapper 使用 Gradle 8.7（https://services.gradle.org/distributions/gradle-8.7-bin.zip），"
                                  "本机没有，Gradle Wrapper 将在构建时下载（需要联网）"));
    EXPECT_FALSE(QFileInfo::exists(placed.locations.gradleUserHome));

    PlacedGradle none;
    none.provisioner(&none.logger).prepareWrapperDistribution(none.project, none.gradleHome);
    none.logger.sync();
    EXPECT_TRUE(messages(none.logger).join(QString()).contains(QStringLiteral("gradle-wrapper.properties")));
}

// ---- the stand-in behaves like the real wrapper

TEST(GradlewStandIn, RunsOnlyTheInstalledDistributionIgnoresPathAndRefusesATooNewJdk)
{
    PlacedGradle placed;
    writeAndroidExportProject(placed.project);
    const QString sdk = ToolPlaces::makeSdk(placed.dir.file(QStringLiteral("sdk")));
    const QString jdk17 = ToolPlaces::makeJdk(placed.dir.file(QStringLiteral("jdk17")), "17.0.12");
    const QString jdk25 = ToolPlaces::makeJdk(placed.dir.file(QStringLiteral("jdk25")), "25.0.1");

    // Gradle on PATH does not help: the wrapper wants its own distribution and is offline.
    WrapperRun run = runStandIn(placed.project, jdk17, placed.locations.gradleUserHome, sdk, placed.gradleHome);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.startsWith(QStringLiteral("Downloading https://services.gradle.org/distributions/gradle-8.10.1-bin.zip\n")))
        << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("Exception in thread \"main\" java.net.UnknownHostException: services.gradle.org")));

    placed.provisioner().prepareWrapperDistribution(placed.project, placed.gradleHome);
    run = runStandIn(placed.project, jdk17, placed.locations.gradleUserHome, sdk, placed.gradleHome);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("BUILD SUCCESSFUL")));

    run = runStandIn(placed.project, jdk25, placed.locations.gradleUserHome, sdk, placed.gradleHome);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("Unsupported class file major version 69"))) << run.output.toStdString();

    // The marker alone is no install: the wrapper needs the unpacked folder too.
    FileOps::removeAll(placed.locations.gradleUserHome + QStringLiteral("/wrapper/dists/gradle-8.10.1-bin/e90i968nv55tch01zkse4avv3/gradle-8.10.1"));
    run = runStandIn(placed.project, jdk17, placed.locations.gradleUserHome, sdk, placed.gradleHome);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.startsWith(QStringLiteral("Downloading ")));
}
