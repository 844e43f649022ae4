// Our Ruby layer is what the project-editing scripts load on every machine: an xcodeproj gem that
// CocoaPods left on the load path changes nothing. The SDK template update, the Cocos import, the
// ad configuration update and the IPA export run end to end through corvane-cli (development
// backend, `security` and `xcodebuild` stand-ins, real scripts), once without the gem and once
// with the real gem on RUBYLIB, and write the same project.pbxproj bytes after every job. With
// CORVANE_XCODEPROJ=gem the same jobs run on the gem, and each job's log names it.
//
// The gem comes from CORVANE_TEST_XCODEPROJ_GEM (a RUBYLIB value, as for the RealGem runs); without
// it the test is skipped.

#include "export_support.h"
#include "core/ScriptRunner.h"
#include "ipa_support.h"
#include "support/DevBackend.h"
#include "support/SigningMaterials.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/ZipBuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString kGame = QStringLiteral("5f3c2a1b9e8d7c6b5a4f3e2d");
const QString kBuild = QStringLiteral("10086");
const QString kBundle = QStringLiteral("com.corvane.demo");

// New objects get random ids, and Xcode's format sorts objects by id: two runs of one job can
// only be compared byte for byte when the ids come out the same. Loaded into every Ruby the jobs
// start (RUBYOPT), this draws them from a counter instead; what is compared stays the bytes the
// scripts write.
const char* const kFixedIds = R"RUBY(
require 'securerandom'
module SecureRandom
  @fixed_ids = 0
  def self.hex(n = 16)
    @fixed_ids += 1
    format("%0#{2 * n}x", @fixed_ids)
  end
end
)RUBY";

struct Job {
    const char* name;
    QStringList arguments;  // before the project folder
};

const QList<Job>& jobs()
{
    // The Cocos import first: the update after it restores the import, so a later import would
    // have nothing left to change.
    static const QList<Job> list = {
        {"cocos-import", {QStringLiteral("cocos-import")}},
        {"sdk-update", {QStringLiteral("sdk-update"), QStringLiteral("--yes")}},
        {"ad-config", {QStringLiteral("ad-config")}},
        {"ipa-export",
         {QStringLiteral("ipa-export"), QStringLiteral("--scheme"), QStringLiteral("PuzzleGame"), QStringLiteral("--adhoc"),
          QStringLiteral("--name"), QStringLiteral("消消乐 Pro"), QStringLiteral("--version"), QStringLiteral("2.1"),
          QStringLiteral("--build"), QStringLiteral("42"), QStringLiteral("--yes")}},
    };
    return list;
}

// What one pass of the four jobs left: the project file before the first job and after each job,
// and each job's lines about Ruby.
struct Pass {
    QByteArray before;
    QList<QByteArray> projectFiles;
    QList<QStringList> rubyLines;
};

class LayerDefaultEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        gem = qEnvironmentVariable("CORVANE_TEST_XCODEPROJ_GEM");
        if (gem.isEmpty())
            GTEST_SKIP() << "the real xcodeproj gem is not given: set CORVANE_TEST_XCODEPROJ_GEM to a RUBYLIB value that loads it";
        ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
        ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
        const StandardMaterials& materials = StandardMaterials::get();
        standins = std::make_unique<XcodeStandins>(work.file(QStringLiteral("xcodebuild-calls.jsonl")));
        tmpdir = std::make_unique<ScopedEnv>("TMPDIR", systemTemp.path().toUtf8());
        fixedIds = work.write(QStringLiteral("fixed_ids.rb"), kFixedIds);

        // The newer template, the decryption library, the ad configuration and the signing materials.
        archive.setIdentity(kGame, kBuild);
        backend.putTemplate(kGame, kBuild,
                            readFile(archive.writeArchive(work.file(QStringLiteral("sdk-3.1.0.zip")), ArchiveFormat::zip)),
                            QStringLiteral("sdk-3.1.0.zip"));
        backend.putCdnFile(QStringLiteral("sdk/CocosCreator/CocosDecode.zip"),
                           makeZip({{"CocosDecode/", {}},
                                    {"CocosDecode/EngineAdapter.h", "#pragma once\n"},
                                    {"CocosDecode/ExFileUtilsv5.h", "#pragma once\n#include \"EngineAdapter.h\"\n"},
                                    {"CocosDecode/ExFileUtilsv5.mm", "#include \"ExFileUtilsv5.h\"\n"},
                                    {"CocosDecode/libCocosDecode.a", "!<arch>\n"}}));
        backend.putAdPackage(kGame, kBuild,
                             makeZip({{"cfg/", {}}, {"cfg/adzconfig.json", "{}"}, {"cfg/app.json", "{}"}}));
        serveSigningMaterials(backend, kGame, kBundle, QStringLiteral("certs"), materials.file(QStringLiteral("p12")),
                              materials.file(QStringLiteral("adhoc")));
    }

    // The four jobs on a fresh copy of the same project, with `extra` in the environment of
    // corvane-cli (and so of the Ruby it starts). Every pass works at the same path (the folder of
    // the previous one is renamed to its `folder` afterwards), so that paths cannot differ.
    Pass runJobs(const QString& folder, const QMap<QString, QString>& extra)
    {
        TestProject project;
        project.bundleID = kBundle;
        const QString root = project.write(work.file(QStringLiteral("run/PuzzleGame")));
        writeFile(root + QStringLiteral("/game_resources/assets/main.bin"), "encrypted game data");
        const QString pbxproj = root + QStringLiteral("/PuzzleGame.xcodeproj/project.pbxproj");

        FakeKeychain keychain;  // every pass installs the certificate afresh
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const Settings& s = Settings::current();
        env.insert(QStringLiteral("CORVANE_BACKEND_URL"), s.backendUrl);
        env.insert(QStringLiteral("CORVANE_CDN_URL"), s.cdnUrl);
        env.insert(QStringLiteral("CORVANE_CHANNEL_KEY"), DevBackend::channelKey());
        env.insert(QStringLiteral("CORVANE_SIGNING_KEY"), DevBackend::signingKey());
        env.insert(QStringLiteral("CORVANE_CA_FILE"), backend.dataDir() + QStringLiteral("/tls/cert.pem"));
        env.insert(QStringLiteral("CORVANE_RESOURCES_DIR"), resourcesDir());
        env.insert(QStringLiteral("CORVANE_TOOL_SECURITY"), fakeSecurityPath());
        env.insert(QStringLiteral("CORVANE_TOOL_XCODEBUILD"), fakeXcodebuild());
        env.insert(QStringLiteral("CORVANE_TOOL_XCODE_SELECT"), fakeXcodeSelect());
        env.insert(QStringLiteral("HOME"), keychain.home());
        env.insert(QStringLiteral("TMPDIR"), systemTemp.path());
        env.insert(QStringLiteral("RUBYOPT"), QStringLiteral("-r") + fixedIds);
        env.remove(QStringLiteral("RUBYLIB"));
        env.remove(QStringLiteral("CORVANE_XCODEPROJ"));
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            env.insert(it.key(), it.value());

        Pass pass;
        pass.before = readFile(pbxproj);
        for (const Job& job : jobs()) {
            QProcess cli;
            cli.setProcessEnvironment(env);
            cli.setStandardInputFile(QProcess::nullDevice());
            cli.start(binaryDir() + QStringLiteral("/corvane-cli"), QStringList(job.arguments) << root);
            if (!cli.waitForFinished(300000))
                ADD_FAILURE() << job.name << " did not finish";
            const QString out = QString::fromUtf8(cli.readAllStandardOutput());
            const QString err = QString::fromUtf8(cli.readAllStandardError());
            EXPECT_EQ(cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1, 0)
                << folder.toStdString() << " " << job.name << "\n" << out.toStdString() << err.toStdString();
            QStringList ruby;
            for (const QString& line : out.split(QLatin1Char('\n')))
                if (line.contains(QStringLiteral("] Ruby：")))
                    ruby << line.section(QStringLiteral("] Ruby："), 1);
            pass.rubyLines << ruby;
            pass.projectFiles << readFile(pbxproj);
        }
        EXPECT_TRUE(QDir().rename(work.file(QStringLiteral("run")), work.file(folder)));
        return pass;
    }

    // The version of the gem CORVANE_TEST_XCODEPROJ_GEM loads.
    QString gemVersion() const
    {
        QProcess ruby;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RUBYLIB"), gem);
        ruby.setProcessEnvironment(env);
        ruby.start(ScriptRunner::resolveRuby(), {QStringLiteral("-e"), QStringLiteral("require 'xcodeproj'; print Xcodeproj::VERSION")});
        ruby.waitForFinished(60000);
        return QString::fromUtf8(ruby.readAllStandardOutput()).trimmed();
    }

    QString gem;
    DevBackend backend{DevBackend::Options{.tls = true}};
    TempDir work;
    TempDir systemTemp;
    TemplateArchiveBuilder archive{TemplateKind::iosCocos, QStringLiteral("3.1.0")};
    QString fixedIds;
    std::unique_ptr<XcodeStandins> standins;
    std::unique_ptr<ScopedEnv> tmpdir;
};

TEST_F(LayerDefaultEndToEnd, AnInstalledGemChangesNoByteAndTheSettingSwitchesToIt)
{
    const QString version = gemVersion();
    ASSERT_FALSE(version.isEmpty());
    ASSERT_FALSE(version.contains(QLatin1String("layer"))) << "CORVANE_TEST_XCODEPROJ_GEM loads our layer";

    const Pass without = runJobs(QStringLiteral("without-gem"), {});
    const Pass beside = runJobs(QStringLiteral("gem-on-rubylib"), {{QStringLiteral("RUBYLIB"), gem}});
    const Pass onGem = runJobs(QStringLiteral("gem-chosen"),
                               {{QStringLiteral("RUBYLIB"), gem}, {QStringLiteral("CORVANE_XCODEPROJ"), QStringLiteral("gem")}});

    ASSERT_EQ(without.projectFiles.size(), jobs().size());
    ASSERT_EQ(beside.projectFiles.size(), jobs().size());
    for (qsizetype i = 0; i < jobs().size(); ++i) {
        const char* job = jobs().at(i).name;
        // Each job changed the project (or the comparison below proves little) ...
        const QByteArray& earlier = i > 0 ? without.projectFiles.at(i - 1) : without.before;
        EXPECT_TRUE(without.projectFiles.at(i) != earlier) << job << " changed nothing";
        // ... and wrote exactly the same bytes with the gem beside our layer.
        EXPECT_TRUE(without.projectFiles.at(i) == beside.projectFiles.at(i)) << "project.pbxproj differs after " << job;
        // One line per job says which Ruby and which xcodeproj it used.
        ASSERT_EQ(without.rubyLines.at(i).size(), 1) << job << ": " << without.rubyLines.at(i).join('\n').toStdString();
        ASSERT_EQ(beside.rubyLines.at(i).size(), 1) << job;
        ASSERT_EQ(onGem.rubyLines.at(i).size(), 1) << job;
        EXPECT_TRUE(without.rubyLines.at(i).first().endsWith(QStringLiteral("Xcode 工程读写：Corvane 自带实现")))
            << without.rubyLines.at(i).first().toStdString();
        EXPECT_EQ(beside.rubyLines.at(i).first(), without.rubyLines.at(i).first());
        EXPECT_TRUE(onGem.rubyLines.at(i).first().endsWith(QStringLiteral("Xcode 工程读写：xcodeproj gem ") + version
                                                           + QStringLiteral("（CORVANE_XCODEPROJ=gem）")))
            << onGem.rubyLines.at(i).first().toStdString();
    }
    EXPECT_FALSE(without.before.isEmpty());
}

} // namespace
