#include "cocos/CocosEncryptionError.h"
#include "cocos/CocosEncryptionExecutor.h"
#include "cocos_support.h"
#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"
#include "project/CocosDetection.h"
#include "support/DevBackend.h"
#include "support/ScopedSettings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <memory>

using namespace corvane;
using namespace corvane::test;
using Engine = XcodeProjectFixture::Engine;

namespace {

const QString kArchive = QStringLiteral("sdk/CocosCreator/CocosDecode.zip");

class EncryptionExecutorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
        // The executor's temporary folder goes into the system's temporary folder; a private one
        // shows that nothing is left behind.
        tmpEnv = std::make_unique<ScopedEnv>("TMPDIR", systemTemp.path().toUtf8());
        ASSERT_EQ(QDir::tempPath(), systemTemp.path());
    }
    void TearDown() override { tmpEnv.reset(); }

    QString makeProject(Engine engine, const QString& name = QStringLiteral("Game"))
    {
        return writeCocosProject(work.file(name), engine);
    }
    void serve(const QList<ZipEntry>& entries) { backend.putCdnFile(kArchive, makeZip(entries)); }

    // Runs the import as the pages do, on the caller's thread here; returns the error thrown.
    std::exception_ptr runImport(const QString& root, std::optional<CocosEngineVersion> version = std::nullopt,
                                 std::optional<QString> gameResources = std::nullopt)
    {
        std::exception_ptr error;
        try {
            CocosEncryptionExecutor(root, gameResources.value_or(locateGameResources(root)),
                                    version.value_or(detectCocosEngineVersion(root)), logger)
                .run();
        } catch (...) {
            error = std::current_exception();
        }
        logger.sync();
        return error;
    }

    // "STAGE message" of every line the executor wrote itself (script output left out).
    QStringList lines() const
    {
        QStringList list;
        for (const LogEntry& entry : logger.logs())
            if (entry.level != LogLevel::null)
                list.append(logLevelText(entry.level) + QLatin1Char(' ') + entry.stage + QLatin1Char(' ') + entry.message);
        return list;
    }
    bool logged(const QString& line) const { return lines().contains(line); }
    // Temporary download folders still in the system's temporary folder.
    QStringList leftovers() const
    {
        return QDir(systemTemp.path()).entryList({CocosEncryptionExecutor::tempFolderPrefix() + QLatin1Char('*')},
                                                 QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static int codeOf(const std::exception_ptr& error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const DomainError& e) {
            return e.domain() == QLatin1String("CocosEncryption") ? e.code() : 0;
        } catch (...) {
            return 0;
        }
    }
    static QString descriptionOf(const std::exception_ptr& error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            return e.description();
        } catch (...) {
            return QStringLiteral("<not an Error>");
        }
    }

    DevBackend backend;
    TempDir systemTemp;
    TempDir work;
    std::unique_ptr<ScopedEnv> tmpEnv;
    Logger logger;
};

// ---- end to end, real scripts on generated projects -------------------------------------------

TEST_F(EncryptionExecutorTest, Cocos3ProjectGetsResourcesHookAndLibraryWithExactLogAndStages)
{
    const QString root = makeProject(Engine::cocos3);
    serve(decodeLibraryEntries(QStringLiteral("CocosDecode/")));

    const std::exception_ptr error = runImport(root);
    ASSERT_FALSE(error) << descriptionOf(error).toStdString();

    const QString installed = root + QStringLiteral("/CocosDecode");
    EXPECT_EQ(lines(), (QStringList{
                           QStringLiteral("INFO INIT 开始执行 Cocos 资源解密自动配置"),
                           QStringLiteral("INFO STEP1 Step 1：配置 game_resources"),
                           QStringLiteral("INFO STEP1 执行脚本：cocos_add_game_resources.rb"),
                           QStringLiteral("INFO STEP1 ") + ScriptRunner::rubySetupLine(),
                           QStringLiteral("INFO STEP1 Step 1 完成"),
                           QStringLiteral("INFO STEP2 Step 2：注入 Cocos 解密源码"),
                           QStringLiteral("INFO STEP2 执行脚本：cocos_inject_decrypt_code_v3.rb"),
                           QStringLiteral("INFO STEP2 Step 2 完成"),
                           QStringLiteral("INFO STEP3 Step 3：接入 Cocos 解密库"),
                           QStringLiteral("INFO STEP3 下载解密库"),
                           QStringLiteral("INFO STEP3 解密库已同步到：") + installed,
                           QStringLiteral("INFO STEP3 执行脚本：cocos_add_decode_library.rb"),
                           QStringLiteral("INFO STEP3 Step 3 完成"),
                           QStringLiteral("INFO DONE 🎉 Cocos 解密任务执行完成"),
                       }));
    // The scripts' own output reaches the log as raw lines.
    EXPECT_GT(logger.count(), lines().size());

    const XcodeFacts facts = readXcodeFacts(root);
    ASSERT_TRUE(facts.error.isEmpty()) << facts.error.toStdString();
    EXPECT_TRUE(facts.folders.contains(QStringLiteral("game_resources")));
    EXPECT_TRUE(facts.resources.contains(QStringLiteral("game_resources")));
    EXPECT_TRUE(facts.sources.contains(QStringLiteral("CocosDecode/ExFileUtilsv5.mm")));
    EXPECT_TRUE(facts.files.contains(QStringLiteral("CocosDecode/EngineAdapter.h")));
    EXPECT_TRUE(facts.files.contains(QStringLiteral("CocosDecode/ExFileUtilsv5.h")));
    EXPECT_TRUE(facts.frameworks.contains(QStringLiteral("CocosDecode/libCocosDecode.a")));

    // The 3.x hook went into the 3.x entry file, and the library knows its generation.
    EXPECT_EQ(occurrences(root + QStringLiteral("/Classes/Game.cpp"), "CocosDecodeEngineV3"), 1);
    const QString pbxproj = root + QStringLiteral("/PuzzleGame.xcodeproj/project.pbxproj");
    EXPECT_GT(occurrences(pbxproj, "COCOS_DECODE_ENGINE_V3=1"), 0);
    EXPECT_EQ(occurrences(pbxproj, "COCOS_DECODE_ENGINE_V2=1"), 0);

    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(EncryptionExecutorTest, Cocos2ProjectWithFlatArchiveUsesGeneration2AndCopiesEntryByEntry)
{
    const QString root = makeProject(Engine::cocos2);
    ASSERT_EQ(detectCocosEngineVersion(root), CocosEngineVersion::v2x);
    QList<ZipEntry> entries = decodeLibraryEntries(QString(), /*libInIOSLibs=*/true);
    entries.append({QStringLiteral(".DS_Store"), "finder", false});
    entries.append({QStringLiteral("README.txt"), "notes", false});
    serve(entries);

    const std::exception_ptr error = runImport(root);
    ASSERT_FALSE(error) << descriptionOf(error).toStdString();

    const QString installed = root + QStringLiteral("/CocosDecode");
    EXPECT_TRUE(QFileInfo(installed + QStringLiteral("/iOS/libs/libCocosDecode.a")).isFile());
    EXPECT_TRUE(QFileInfo(installed + QStringLiteral("/README.txt")).isFile());
    EXPECT_FALSE(QFileInfo::exists(installed + QStringLiteral("/.DS_Store")));  // hidden entries stay behind

    const XcodeFacts facts = readXcodeFacts(root);
    ASSERT_TRUE(facts.error.isEmpty()) << facts.error.toStdString();
    EXPECT_TRUE(facts.frameworks.contains(QStringLiteral("CocosDecode/iOS/libs/libCocosDecode.a")));
    EXPECT_TRUE(facts.sources.contains(QStringLiteral("CocosDecode/ExFileUtilsv5.mm")));
    EXPECT_TRUE(facts.folders.contains(QStringLiteral("game_resources")));

    EXPECT_EQ(occurrences(root + QStringLiteral("/Classes/AppDelegate.cpp"), "CocosDecodeEngineV2"), 1);
    const QString pbxproj = root + QStringLiteral("/PuzzleGame.xcodeproj/project.pbxproj");
    EXPECT_GT(occurrences(pbxproj, "COCOS_DECODE_ENGINE_V2=1"), 0);
    EXPECT_EQ(occurrences(pbxproj, "COCOS_DECODE_ENGINE_V3=1"), 0);
}

TEST_F(EncryptionExecutorTest, OldLibraryFolderAndStrayLibrariesAreReplacedAndSecondRunAddsNothing)
{
    const QString root = makeProject(Engine::cocos3);
    writeFile(root + QStringLiteral("/CocosDecode/Obsolete.mm"), "old");
    writeFile(root + QStringLiteral("/CocosDecode/libCocosDecode.a"), "old library");
    writeFile(root + QStringLiteral("/ThirdParty/Decode/libCocosDecode.a"), "stray older library");
    writeFile(root + QStringLiteral("/.hidden/libCocosDecode.a"), "hidden folders are not walked");
    serve(decodeLibraryEntries(QStringLiteral("CocosDecode/")));

    std::exception_ptr error = runImport(root);
    ASSERT_FALSE(error) << descriptionOf(error).toStdString();

    const QString stray = root + QStringLiteral("/ThirdParty/Decode/libCocosDecode.a");
    EXPECT_TRUE(logged(QStringLiteral("INFO STEP3 清理旧版 CocosDecode 目录")));
    EXPECT_TRUE(logged(QStringLiteral("INFO STEP3 清理旧版解密库：") + stray));
    EXPECT_FALSE(QFileInfo::exists(stray));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/CocosDecode/Obsolete.mm")));
    EXPECT_EQ(readFile(root + QStringLiteral("/CocosDecode/libCocosDecode.a")), QByteArray("!<arch>\nnew library\n"));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/.hidden/libCocosDecode.a")));
    // Only the stray copy is reported; the fresh one inside CocosDecode stays quietly.
    EXPECT_EQ(lines().filter(QStringLiteral("清理旧版解密库：")).size(), 1);

    const XcodeFacts first = readXcodeFacts(root);
    const QString pbxproj = root + QStringLiteral("/PuzzleGame.xcodeproj/project.pbxproj");
    const QByteArray afterFirst = readFile(pbxproj);
    const QByteArray gameAfterFirst = readFile(root + QStringLiteral("/Classes/Game.cpp"));

    logger.clear();
    error = runImport(root);
    ASSERT_FALSE(error) << descriptionOf(error).toStdString();
    EXPECT_TRUE(logged(QStringLiteral("INFO STEP3 清理旧版 CocosDecode 目录")));
    EXPECT_TRUE(lines().filter(QStringLiteral("清理旧版解密库：")).isEmpty());

    const XcodeFacts second = readXcodeFacts(root);
    ASSERT_TRUE(second.error.isEmpty()) << second.error.toStdString();
    for (const QString& path : {QStringLiteral("game_resources"), QStringLiteral("CocosDecode/ExFileUtilsv5.mm"),
                                QStringLiteral("CocosDecode/ExFileUtilsv5.h"), QStringLiteral("CocosDecode/EngineAdapter.h"),
                                QStringLiteral("CocosDecode/libCocosDecode.a")}) {
        EXPECT_EQ(second.files.count(path), 1) << path.toStdString();
    }
    EXPECT_EQ(second.resources.count(QStringLiteral("game_resources")), 1);
    EXPECT_EQ(second.sources.count(QStringLiteral("CocosDecode/ExFileUtilsv5.mm")), 1);
    EXPECT_EQ(second.frameworks.count(QStringLiteral("CocosDecode/libCocosDecode.a")), 1);
    EXPECT_FALSE(second.files.contains(QStringLiteral("CocosDecode/Obsolete.mm")));
    EXPECT_EQ(second.files, first.files);
    EXPECT_EQ(readFile(pbxproj), afterFirst);
    EXPECT_EQ(readFile(root + QStringLiteral("/Classes/Game.cpp")), gameAfterFirst);
}

TEST_F(EncryptionExecutorTest, GameResourcesInsideResourcesFolderIsTheOneReferenced)
{
    const QString root = makeProject(Engine::cocos3);
    ASSERT_TRUE(QDir(root + QStringLiteral("/game_resources")).removeRecursively());
    writeFile(root + QStringLiteral("/Resources/game_resources/a.bin"), "x");
    serve(decodeLibraryEntries(QStringLiteral("CocosDecode/")));

    ASSERT_EQ(locateGameResources(root), root + QStringLiteral("/Resources/game_resources"));
    const std::exception_ptr error = runImport(root);
    ASSERT_FALSE(error) << descriptionOf(error).toStdString();

    const XcodeFacts facts = readXcodeFacts(root);
    EXPECT_TRUE(facts.folders.contains(QStringLiteral("Resources/game_resources")));
    EXPECT_TRUE(facts.resources.contains(QStringLiteral("Resources/game_resources")));
    EXPECT_FALSE(facts.files.contains(QStringLiteral("game_resources")));
}

TEST_F(EncryptionExecutorTest, AppDelegateMmOnlyProjectIsImportedAsGeneration2)
{
    XcodeProjectFixture fixture(Engine::cocos2);
    fixture.projectName(QStringLiteral("PuzzleGame"))
        .removeFile(QStringLiteral("Classes/AppDelegate.cpp"))
        .addFile(QStringLiteral("Classes/AppDelegate.mm"), XcodeProjectFixture::Phase::sources,
                 "#import \"AppDelegate.h\"\n\n@implementation AppController\n\n"
                 "- (BOOL)application:(UIApplication *)application didFinishLaunchingWithOptions:(NSDictionary *)launchOptions {\n"
                 "    return YES;\n}\n\n@end\n");
    const QString root = work.file(QStringLiteral("MmOnly"));
    fixture.write(root);
    writeFile(root + QStringLiteral("/game_resources/a.bin"), "x");
    serve(decodeLibraryEntries(QStringLiteral("CocosDecode/")));

    ASSERT_EQ(detectCocosEngineVersion(root), CocosEngineVersion::v2x);
    const std::exception_ptr error = runImport(root);
    ASSERT_FALSE(error) << descriptionOf(error).toStdString();
    EXPECT_EQ(occurrences(root + QStringLiteral("/Classes/AppDelegate.mm"), "CocosDecodeEngineV2"), 1);
    EXPECT_GT(occurrences(root + QStringLiteral("/PuzzleGame.xcodeproj/project.pbxproj"), "COCOS_DECODE_ENGINE_V2=1"), 0);
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(EncryptionExecutorTest, MissingFirstScriptStopsBeforeAnyChange)
{
    const QString root = makeProject(Engine::cocos3);
    serve(decodeLibraryEntries(QStringLiteral("CocosDecode/")));
    // The application's resources without the first script.
    TempDir resources;
    FileOps::copyTree(Settings::current().resourcesDir, resources.file(QStringLiteral("r")));
    ASSERT_TRUE(QFile::remove(resources.file(QStringLiteral("r/scripts/cocos_add_game_resources.rb"))));
    ScopedSettings settings([&](Settings& s) { s.resourcesDir = resources.file(QStringLiteral("r")); });
    const auto before = treeDigest(root);

    const std::exception_ptr error = runImport(root);
    EXPECT_EQ(codeOf(error), -100);
    EXPECT_EQ(descriptionOf(error), QStringLiteral("缺少 Ruby 脚本：cocos_add_game_resources.rb"));
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("INFO INIT 开始执行 Cocos 资源解密自动配置"),
                                    QStringLiteral("INFO STEP1 Step 1：配置 game_resources"),
                                    QStringLiteral("ERROR RUBY 缺少 Ruby 脚本：cocos_add_game_resources.rb")}));
    EXPECT_EQ(treeDigest(root), before);
}

TEST_F(EncryptionExecutorTest, DownloadAndArchiveFailuresStopStep3WithTheirCodes)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int code;
        const char* description;
    };
    const QList<Case> cases = {
        {"not found", [] {}, -201, "下载解密库失败"},
        {"server error",
         [this] {
             serve(decodeLibraryEntries(QStringLiteral("CocosDecode/")));
             DevBackend::Fault fault;
             fault.status = 500;
             backend.setFault(QStringLiteral("/") + kArchive, fault);
         },
         -201, "下载解密库失败"},
        {"not a zip", [this] { backend.putCdnFile(kArchive, "<html>maintenance</html>"); },
         -202, "解压解密库失败"},
        {"library without sources",
         [this] {
             serve(decodeLibraryEntries(QStringLiteral("CocosDecode/"), false, /*withSources=*/false));
         },
         -203, "解密库压缩包内容无效"},
        {"sources but no library",
         [this] {
             QList<ZipEntry> entries = decodeLibraryEntries(QStringLiteral("CocosDecode/"));
             entries.removeLast();
             serve(entries);
         },
         -203, "解密库压缩包内容无效"},
        {"library nested two levels deep",
         [this] { serve(decodeLibraryEntries(QStringLiteral("pkg/CocosDecode/"))); }, -203,
         "解密库压缩包内容无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearFaults();
        QFile::remove(backend.cdnFilePath(kArchive));
        const QString root = makeProject(Engine::cocos3, QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        c.arrange();
        logger.clear();

        const std::exception_ptr error = runImport(root);
        EXPECT_EQ(codeOf(error), c.code);
        EXPECT_EQ(descriptionOf(error), QString::fromUtf8(c.description));
        // Steps 1 and 2 stay done; nothing of the library reached the project.
        EXPECT_TRUE(logged(QStringLiteral("INFO STEP2 Step 2 完成")));
        EXPECT_FALSE(logged(QStringLiteral("INFO STEP3 Step 3 完成")));
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/CocosDecode")));
        EXPECT_EQ(leftovers(), QStringList());
    }
}

TEST_F(EncryptionExecutorTest, UnreachableCdnPassesTheTransportErrorOn)
{
    const QString root = makeProject(Engine::cocos3);
    // A port that was free a moment ago: nothing listens there.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    ScopedSettings settings([port](Settings& s) { s.cdnUrl = QStringLiteral("http://127.0.0.1:%1").arg(port); });
    const std::exception_ptr error = runImport(root);
    ASSERT_TRUE(error);
    EXPECT_EQ(codeOf(error), 0);  // not a CocosEncryption error: the platform's own failure
    EXPECT_NE(descriptionOf(error), QStringLiteral("<not an Error>"));
    EXPECT_EQ(leftovers(), QStringList());
}

// ---- hostile archives --------------------------------------------------------------------------

TEST_F(EncryptionExecutorTest, ArchivesThatWouldWriteOutsideAreRefusedBeforeUnpacking)
{
    TempDir outside;
    const QString victim = outside.mkdir(QStringLiteral("victim"));
    struct Case {
        const char* name;
        QList<ZipEntry> extra;
    };
    const QList<Case> cases = {
        {"parent steps", {{QStringLiteral("CocosDecode/../../../escaped.txt"), "x", false}}},
        {"absolute name", {{victim + QStringLiteral("/absolute.txt"), "x", false}}},
        {"write through a link",
         {{QStringLiteral("CocosDecode/out"), victim.toUtf8(), true},
          {QStringLiteral("CocosDecode/out/through-link.txt"), "x", false}}},
        {"write through a link named in other case",
         {{QStringLiteral("Out"), victim.toUtf8(), true}, {QStringLiteral("out/through-link.txt"), "x", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = makeProject(Engine::cocos3, QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        serve(decodeLibraryEntries(QStringLiteral("CocosDecode/")) + c.extra);
        logger.clear();

        const std::exception_ptr error = runImport(root);
        EXPECT_EQ(codeOf(error), -202);
        EXPECT_EQ(lines().filter(QStringLiteral("ERROR STEP3 解密库压缩包包含不安全的条目")).size(), 1);
        EXPECT_TRUE(QDir(victim).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/CocosDecode")));
        EXPECT_EQ(leftovers(), QStringList());
    }
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(EncryptionExecutorTest, LibraryFolderWithLinkLeadingOutIsNotInstalled)
{
    TempDir outside;
    const QString secret = outside.write(QStringLiteral("secret.txt"), "secret");
    struct Case {
        const char* name;
        QByteArray target;
    };
    const QList<Case> cases = {
        {"absolute target", secret.toUtf8()},
        {"relative target out of the folder", "../../../../../../../../../../.." + secret.toUtf8()},
        {"target next to the library", "../README.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = makeProject(Engine::cocos3, QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        QList<ZipEntry> entries = decodeLibraryEntries(QStringLiteral("CocosDecode/"));
        entries.append({QStringLiteral("README.txt"), "outside the library", false});
        entries.append({QStringLiteral("CocosDecode/Notes.txt"), c.target, true});
        serve(entries);

        const std::exception_ptr error = runImport(root);
        EXPECT_EQ(codeOf(error), -203);
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/CocosDecode")));
    }
}

TEST_F(EncryptionExecutorTest, LinkInsideTheLibraryIsKeptAsALink)
{
    const QString root = makeProject(Engine::cocos3);
    QList<ZipEntry> entries = decodeLibraryEntries(QStringLiteral("CocosDecode/"));
    entries.append({QStringLiteral("CocosDecode/Current.h"), "ExFileUtilsv5.h", true});
    serve(entries);

    const std::exception_ptr error = runImport(root);
    ASSERT_FALSE(error) << descriptionOf(error).toStdString();
    const QFileInfo link(root + QStringLiteral("/CocosDecode/Current.h"));
    EXPECT_TRUE(link.isSymLink());
    EXPECT_EQ(link.canonicalFilePath(), QFileInfo(root + QStringLiteral("/CocosDecode/ExFileUtilsv5.h")).canonicalFilePath());
}

TEST_F(EncryptionExecutorTest, StaleLibraryCleanupNeverFollowsLinksOutOfTheProject)
{
    const QString root = makeProject(Engine::cocos3);
    TempDir outside;
    const QString foreignLib = outside.write(QStringLiteral("sdk/libCocosDecode.a"), "someone else's");
    const QString foreignFile = outside.write(QStringLiteral("lib.a"), "someone else's file");
    ASSERT_TRUE(QFile::link(outside.file(QStringLiteral("sdk")), root + QStringLiteral("/LinkedSDK")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Vendor")));
    ASSERT_TRUE(QFile::link(foreignFile, root + QStringLiteral("/Vendor/libCocosDecode.a")));
    serve(decodeLibraryEntries(QStringLiteral("CocosDecode/")));

    const std::exception_ptr error = runImport(root);
    ASSERT_FALSE(error) << descriptionOf(error).toStdString();
    EXPECT_EQ(readFile(foreignLib), QByteArray("someone else's"));
    EXPECT_EQ(readFile(foreignFile), QByteArray("someone else's file"));
    // The project's own link named like the library is a stale copy: the link goes, its target stays.
    EXPECT_FALSE(QFileInfo(root + QStringLiteral("/Vendor/libCocosDecode.a")).isSymLink());
    EXPECT_TRUE(logged(QStringLiteral("INFO STEP3 清理旧版解密库：") + root + QStringLiteral("/Vendor/libCocosDecode.a")));
    EXPECT_FALSE(logged(QStringLiteral("INFO STEP3 清理旧版解密库：") + root + QStringLiteral("/LinkedSDK/libCocosDecode.a")));
}

} // namespace
