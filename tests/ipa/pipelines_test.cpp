// The example pipelines in docs/ci (Jenkins, GitLab CI, GitHub Actions) run their corvane-cli lines
// here, exactly as written, with a shell: against the development backend, the Xcode and
// `security` stand-ins and the Gradle wrapper stand-in, on an iOS and an Android project. An option
// that no longer exists, a changed result document or a lost artefact fails the test, so the
// examples cannot rot.
#include "export_support.h"
#include "ipa_support.h"
#include "support/AndroidStandIns.h"
#include "support/DevBackend.h"
#include "support/SigningMaterials.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString kBundle = QStringLiteral("com.corvane.demo");

// The corvane-cli lines of a pipeline file: every line that calls it, from the command (or the
// shell loop around it) to the end of the line.
QStringList corvaneLines(const QString& file)
{
    static const QRegularExpression call(QStringLiteral("^\\s*(?:-\\s+)?((?:for .*)?corvane-cli .*)$"));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(readFile(file)).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = call.match(line);
        if (match.hasMatch() && !line.trimmed().startsWith(QLatin1Char('#')) && !line.trimmed().startsWith(QStringLiteral("//")))
            lines << match.captured(1);
    }
    return lines;
}

struct Pipeline {
    const char* file;
};

class Pipelines : public ::testing::TestWithParam<Pipeline> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
        ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
        const StandardMaterials& materials = StandardMaterials::get();
        keychain = std::make_unique<FakeKeychain>();
        standins = std::make_unique<XcodeStandins>(work.file(QStringLiteral("xcodebuild-calls.jsonl")));

        TestProject ios;
        ios.bundleID = kBundle;
        iosProject = ios.write(work.file(QStringLiteral("ios/PuzzleGame")));
        androidProject = writeAndroidExportProject(work.file(QStringLiteral("android/PuzzleGame")));
        putAndroidToolArchives(backend);

        env = QProcessEnvironment::systemEnvironment();
        backend.addTo(env);
        env.insert(QStringLiteral("CORVANE_CA_FILE"), backend.dataDir() + QStringLiteral("/tls/cert.pem"));
        env.insert(QStringLiteral("CORVANE_RESOURCES_DIR"), resourcesDir());
        env.insert(QStringLiteral("CORVANE_TOOL_SECURITY"), fakeSecurityPath());
        env.insert(QStringLiteral("CORVANE_TOOL_XCODEBUILD"), fakeXcodebuild());
        env.insert(QStringLiteral("CORVANE_TOOL_XCODE_SELECT"), fakeXcodeSelect());
        env.insert(QStringLiteral("HOME"), keychain->home());
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        env.insert(QStringLiteral("CORVANE_JVM_DIR"), work.mkdir(QStringLiteral("jvm")));
        env.insert(QStringLiteral("CORVANE_ANDROID_STUDIO_DIR"), work.file(QStringLiteral("no/Android Studio.app")));
        for (const char* name : {"JAVA_HOME", "ANDROID_HOME", "ANDROID_SDK_ROOT", "CORVANE_TOOL_JAVA_HOME", "GRADLE_USER_HOME"})
            env.remove(QString::fromLatin1(name));
        // What the CI puts in place: corvane-cli on PATH, the secret from its store.
        env.insert(QStringLiteral("PATH"), binaryDir() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("CORVANE_KEYCHAIN_PASSWORD"), QStringLiteral("pipeline-keychain-secret"));

        for (const QString& project : {iosProject, androidProject}) {
            const QStringList identity = run({QStringLiteral("identity"), project});
            const QString zeq = identity.filter(QRegularExpression(QStringLiteral("^zeqId="))).value(0).mid(6);
            const QString build = identity.filter(QRegularExpression(QStringLiteral("^dlBuildId="))).value(0).mid(10);
            ASSERT_FALSE(zeq.isEmpty()) << identity.join('\n').toStdString();
            // The projects are current: the update step reports that and changes nothing.
            backend.putProjectAnswer(zeq, build, R"({"project_url": ""})");
            if (project == iosProject)
                serveSigningMaterials(backend, zeq, kBundle, QStringLiteral("certs"), materials.file(QStringLiteral("p12")),
                                      materials.file(QStringLiteral("adhoc")), materials.file(QStringLiteral("appstore")));
        }
        QProcess help;
        help.start(binaryDir() + QStringLiteral("/corvane-cli"), {QStringLiteral("--help")});
        help.waitForFinished();
        helpText = QString::fromUtf8(help.readAllStandardOutput());
    }

    QStringList run(const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(binaryDir() + QStringLiteral("/corvane-cli"), arguments);
        process.waitForFinished(60000);
        return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Runs one pipeline line for one matrix entry with the shell, as the CI's step does.
    void runLine(const QString& line, const QString& project, const QString& artefacts)
    {
        QProcessEnvironment lineEnv = env;
        lineEnv.insert(QStringLiteral("PROJECT_DIR"), project);
        lineEnv.insert(QStringLiteral("ARTIFACTS"), artefacts);
        lineEnv.insert(QStringLiteral("SCHEME"), QFileInfo(project).fileName());
        lineEnv.insert(QStringLiteral("CI_KEYCHAIN"), work.file(QStringLiteral("corvane-ci.keychain-db")));
        QDir().mkpath(artefacts);
        QProcess shell;
        shell.setProcessEnvironment(lineEnv);
        shell.setStandardInputFile(QProcess::nullDevice());
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-ec"), line});
        if (!shell.waitForFinished(300000))
            ADD_FAILURE() << "did not finish: " << line.toStdString();
        EXPECT_EQ(shell.exitCode(), 0) << GetParam().file << ": " << line.toStdString() << '\n'
                                       << shell.readAllStandardError().toStdString();
    }

    // The result document a line left in the artefacts, with every package checked.
    static QJsonObject result(const QString& file, const char* command)
    {
        const QJsonObject object = QJsonDocument::fromJson(readFile(file)).object();
        EXPECT_EQ(object.value(QStringLiteral("command")).toString(), QString::fromLatin1(command)) << file.toStdString();
        EXPECT_EQ(object.value(QStringLiteral("result")).toString(), QStringLiteral("success")) << file.toStdString();
        for (const QJsonValue& value : object.value(QStringLiteral("packages")).toArray()) {
            const QString path = value.toObject().value(QStringLiteral("path")).toString();
            EXPECT_EQ(value.toObject().value(QStringLiteral("size")).toInteger(), QFileInfo(path).size()) << path.toStdString();
        }
        return object;
    }

    DevBackend backend{DevBackend::Options{.tls = true}};
    TempDir work;
    TempDir temp;
    std::unique_ptr<FakeKeychain> keychain;
    std::unique_ptr<XcodeStandins> standins;
    QString iosProject;
    QString androidProject;
    QProcessEnvironment env;
    QString helpText;
};

} // namespace

TEST_P(Pipelines, TheirCorvaneLinesRunAsWritten)
{
    const QStringList lines = corvaneLines(sourceDir() + QStringLiteral("/docs/ci/") + QString::fromUtf8(GetParam().file));
    ASSERT_FALSE(lines.isEmpty());
    int ran = 0;
    for (const auto& [project, platform] : {std::pair{iosProject, QStringLiteral("ios")}, std::pair{androidProject, QStringLiteral("android")}}) {
        const QString artefacts = work.file(QStringLiteral("artefacts/") + platform + QStringLiteral("/PuzzleGame"));
        for (const QString& line : lines) {
            if (line.contains(QStringLiteral("ipa-export")) && platform != QLatin1String("ios"))
                continue;
            if (line.contains(QStringLiteral("android-export")) && platform != QLatin1String("android"))
                continue;
            // A command another part of the tool adds later is run once it exists.
            const QString command = line.section(QStringLiteral("corvane-cli "), 1).section(QLatin1Char(' '), 0, 0);
            if (!helpText.contains(QStringLiteral("  ") + command + QLatin1Char(' ')))
                continue;
            runLine(line, project, artefacts);
            ++ran;
        }
        result(artefacts + QStringLiteral("/sdk-update.json"), "sdk-update");
        EXPECT_TRUE(QJsonDocument::fromJson(readFile(artefacts + QStringLiteral("/sdk-update-preview.json"))).object()
                        .value(QStringLiteral("alreadyLatest")).toBool());
        EXPECT_TRUE(QFileInfo(artefacts + QStringLiteral("/sdk-update.log")).size() > 0);
    }
    const QJsonObject ipa = result(work.file(QStringLiteral("artefacts/ios/PuzzleGame/ipa-export.json")), "ipa-export");
    EXPECT_EQ(ipa.value(QStringLiteral("packages")).toArray().size(), 3);   // two IPAs and the App Store symbols
    const QJsonObject android = result(work.file(QStringLiteral("artefacts/android/PuzzleGame/android-export.json")), "android-export");
    EXPECT_EQ(android.value(QStringLiteral("packages")).toArray().size(), 2);   // APK and AAB
    EXPECT_GE(ran, 7);
    // The agent's keychain was made for the run and is gone again; the login keychain is untouched.
    EXPECT_FALSE(QFileInfo::exists(work.file(QStringLiteral("corvane-ci.keychain-db"))));
    EXPECT_TRUE(keychain->identityNames().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, Pipelines,
                         ::testing::Values(Pipeline{"Jenkinsfile"}, Pipeline{".gitlab-ci.yml"}, Pipeline{"github-actions.yml"}),
                         [](const ::testing::TestParamInfo<Pipeline>& info) {
                             return testName(QString::fromUtf8(info.param.file));
                         });
