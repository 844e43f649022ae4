/*
 * Tests manual-signing preparation. resolveSigningBundleID picks the one concrete identifier that
 * the chosen profiles share and checks it against encrypted game resources. makePlan reads the
 * project's current identifier and the profiles into a Plan, and applyPlan writes the proposed
 * identifier into the Xcode project and Info.plist. The fixture writes a cocos3 project with
 * identifier com.corvane.old and a signing folder filled by copyStandard. Each refused or failed
 * apply is followed by a treeDigest comparison, so the project must be left byte-for-byte as
 * before, even when a write fails half-way.
 */
#include "ipa/ManualSigningPreparation.h"

#include "ipa/ProvisionProfile.h"
#include "ipa_support.h"
#include "project/XcodeProjectParser.h"
#include "support/XcodeFixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace corvane;
using namespace corvane::test;
using namespace corvane::ManualSigningPreparation;
using Engine = XcodeProjectFixture::Engine;

namespace {

// Runs body and returns the description of the Error it throws, or an empty string when nothing is
// thrown. Any other exception type passes through and fails the test.
template <typename Body>
QString errorOf(Body body)
{
    try {
        body();
    } catch (const Error& error) {
        return error.description();
    }
    return QString();
}

const QString kDemo = QStringLiteral("com.corvane.demo");
const QString kScheme = QStringLiteral("PuzzleGame");

// ---- the identifier rule

TEST(SigningBundleIdentifier, OneConcreteIdentifierIsRequired)
{
    TempDir root;
    // The two expected message prefixes. The mismatch message appends the identifiers sorted,
    // without repeats and joined by 、. The wildcard message appends the rejected identifier.
    const QString mismatch = QStringLiteral("所选描述文件包名不一致，不能确定工程包名：");
    const QString wildcard = QStringLiteral("描述文件必须使用明确的应用包名，不能将通配符或无效包名写入工程：");
    struct Case {
        QStringList ids;
        QString expected;  // the identifier, or the error text
    };
    // Duplicates collapse to one identifier. {z.y, a.b, z.y, m.n} reports a.b、m.n、z.y, and an
    // empty list gives the bare mismatch prefix. A wildcard, a single component, an underscore or
    // an empty component is refused, while hyphens and digits pass.
    const QList<Case> cases = {
        {{QStringLiteral("com.a.b"), QStringLiteral("com.a.b")}, QStringLiteral("com.a.b")},
        {{QStringLiteral("com.a.c"), QStringLiteral("com.a.b")}, mismatch + QStringLiteral("com.a.b、com.a.c")},
        {{QStringLiteral("z.y"), QStringLiteral("a.b"), QStringLiteral("z.y"), QStringLiteral("m.n")}, mismatch + QStringLiteral("a.b、m.n、z.y")},
        {{}, mismatch},
        {{QStringLiteral("*")}, wildcard + QStringLiteral("*")},
        {{QStringLiteral("com.a.*")}, wildcard + QStringLiteral("com.a.*")},
        {{QStringLiteral("com")}, wildcard + QStringLiteral("com")},
        {{QStringLiteral("com.a_b")}, wildcard + QStringLiteral("com.a_b")},
        {{QStringLiteral("com..a")}, wildcard + QStringLiteral("com..a")},
        {{QStringLiteral("com.my-game.x1")}, QStringLiteral("com.my-game.x1")},
    };
    for (const Case& c : cases) {
        QString outcome;
        try {
            outcome = resolveSigningBundleID(c.ids, root.path());
        } catch (const ManualSigningPreparationError& error) {
            // Errors from this module carry the domain ManualSigningPreparation.
            EXPECT_EQ(error.domain(), QStringLiteral("ManualSigningPreparation"));
            outcome = error.description();
        }
        EXPECT_EQ(outcome, c.expected) << c.ids.join(QLatin1Char(',')).toStdString();
    }
}

TEST(SigningBundleIdentifier, EncryptedGameResourcesMustBeMadeForTheIdentifier)
{
    TempDir root;
    // Only .bin files directly inside game_resources count. readme.txt, the directory named
    // com.q.r.bin and the nested com.s.t.bin are all ignored, so com.a.b resolves.
    root.write(QStringLiteral("game_resources/com.a.b.bin"), "x");
    root.write(QStringLiteral("game_resources/readme.txt"), "x");
    root.mkdir(QStringLiteral("game_resources/com.q.r.bin"));
    root.write(QStringLiteral("game_resources/nested/com.s.t.bin"), "x");
    EXPECT_EQ(resolveSigningBundleID({QStringLiteral("com.a.b")}, root.path()), QStringLiteral("com.a.b"));

    // The extension match ignores case, so com.x.y.BIN counts. With com.x.y and com.z.z present,
    // the message names com.x.y as the resource identifier.
    root.write(QStringLiteral("game_resources/com.x.y.BIN"), "x");
    root.write(QStringLiteral("game_resources/com.z.z.bin"), "x");
    EXPECT_EQ(errorOf([&] { resolveSigningBundleID({QStringLiteral("com.a.b")}, root.path()); }),
              QStringLiteral("当前资源加密包名为com.x.y，描述文件包名为com.a.b，不一致，不能修改包名或继续导出，请先更新加密资源"));

    // Without any .bin file there is no constraint, and any identifier is accepted.
    TempDir plain;
    plain.write(QStringLiteral("game_resources/notes.md"), "x");
    EXPECT_EQ(resolveSigningBundleID({QStringLiteral("com.any.id")}, plain.path()), QStringLiteral("com.any.id"));
}

// ---- plans

class ManualSigningTest : public ::testing::Test {
protected:
    // Each test starts from a project whose identifier is com.corvane.old, so a profile for
    // com.corvane.demo asks for a change.
    void SetUp() override
    {
        fixture.bundleId(QStringLiteral("com.corvane.old"));
        xcodeproj = fixture.write(project.path());
        folder = signing.path();
    }
    QString folder;
    TempDir project;
    TempDir signing;
    QString xcodeproj;
    XcodeProjectFixture fixture{Engine::cocos3};
    // Points the security tool at a path that does not exist, so no real keychain tool runs during
    // these tests.
    ScopedSettings noSecurity{[](Settings& s) { s.tools.setPath(Tool::security, QStringLiteral("/nonexistent/security")); }};
};

TEST_F(ManualSigningTest, PlanNamesTheCurrentAndTheRequiredIdentifier)
{
    // Places the three standard profiles in the folder; the plan must propose com.corvane.demo
    // from them.
    copyStandard(folder, {{QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")},
                          {QStringLiteral("appstore"), QStringLiteral("s.mobileprovision")},
                          {QStringLiteral("development"), QStringLiteral("d.mobileprovision")}});
    const Plan plan = makePlan(project.path(), folder, kScheme, {ExportMethod::appStore, ExportMethod::adHoc});
    EXPECT_EQ(plan.projectRoot, project.path());
    EXPECT_EQ(plan.folder, folder);
    EXPECT_EQ(plan.scheme, kScheme);
    // methods keeps the order the caller passed, App Store before ad hoc.
    EXPECT_EQ(plan.methods, (QList<ExportMethod>{ExportMethod::appStore, ExportMethod::adHoc}));
    EXPECT_EQ(plan.currentBundleID, QStringLiteral("com.corvane.old"));
    EXPECT_EQ(plan.proposedBundleID, kDemo);
}

TEST_F(ManualSigningTest, PlanFailures)
{
    // An empty method list is refused with its own message.
    EXPECT_EQ(errorOf([&] { makePlan(project.path(), folder, kScheme, {}); }),
              QStringLiteral("请先选择需要导出的类型，再选择证书目录"));
    copyStandard(folder, {{QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")}});
    // Each requested method needs its own profile; only the ad hoc one is present, so the App
    // Store profile is reported missing.
    EXPECT_EQ(errorOf([&] { makePlan(project.path(), folder, kScheme, {ExportMethod::adHoc, ExportMethod::appStore}); }),
              QStringLiteral("缺少 AppStore 描述文件"));

    // Reuses the name s.mobileprovision for a profile of another identifier, so the two profiles
    // disagree and both identifiers are listed.
    copyStandard(folder, {{QStringLiteral("othbundle"), QStringLiteral("s.mobileprovision")}});
    EXPECT_EQ(errorOf([&] { makePlan(project.path(), folder, kScheme, {ExportMethod::adHoc, ExportMethod::appStore}); }),
              QStringLiteral("所选描述文件包名不一致，不能确定工程包名：com.corvane.demo、com.corvane.other"));

    // An expired App Store profile fails the plan; only the message prefix is checked.
    copyStandard(folder, {{QStringLiteral("expired"), QStringLiteral("s.mobileprovision")}});
    EXPECT_TRUE(errorOf([&] { makePlan(project.path(), folder, kScheme, {ExportMethod::appStore}); })
                    .startsWith(QStringLiteral("AppStore 描述文件已过期")));

    // Unlike the automatic choice, a broken file fails the plan.
    QFile::remove(folder + QStringLiteral("/s.mobileprovision"));
    // With the App Store profile removed, a broken file in the folder fails even an ad-hoc-only
    // plan.
    copyStandard(folder, {{QStringLiteral("broken"), QStringLiteral("zz.mobileprovision")}});
    EXPECT_EQ(errorOf([&] { makePlan(project.path(), folder, kScheme, {ExportMethod::adHoc}); }),
              QStringLiteral("描述文件缺少有效的签名信息"));

    // A signing folder that does not exist also fails, with any non-empty message.
    EXPECT_FALSE(errorOf([&] { makePlan(project.path(), signing.file(QStringLiteral("missing")), kScheme, {ExportMethod::adHoc}); })
                     .isEmpty());
}

// When the current and proposed identifiers already match, applyPlan returns an equal plan and the
// tree digest shows nothing changed.
TEST_F(ManualSigningTest, ApplyingAnUnchangedIdentifierWritesNothing)
{
    TempDir sameProject;
    XcodeProjectFixture(Engine::cocos3).bundleId(kDemo).write(sameProject.path());
    copyStandard(folder, {{QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")}});
    const Plan plan = makePlan(sameProject.path(), folder, kScheme, {ExportMethod::adHoc});
    EXPECT_EQ(plan.currentBundleID, plan.proposedBundleID);
    const auto before = treeDigest(sameProject.path());
    EXPECT_EQ(applyPlan(plan), plan);
    EXPECT_EQ(treeDigest(sameProject.path()), before);
}

TEST_F(ManualSigningTest, WritesEveryConfigurationAndTheInfoPlistReference)
{
    // An older template: a literal CFBundleIdentifier and a conditional setting.
    XcodeProjectFixture literal(Engine::cocos3);
    // The conditional key for iphoneos SDKs must be rewritten along with the plain key.
    literal.bundleId(QStringLiteral("com.corvane.old"))
        .setting(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER[sdk=iphoneos*]"), QStringLiteral("com.corvane.old.device"));
    literal.write(project.path());
    QByteArray plist = readFile(project.file(QStringLiteral("Info.plist")));
    // Replaces the variable reference with a literal, so the apply must also rewrite Info.plist.
    plist.replace("<string>$(PRODUCT_BUNDLE_IDENTIFIER)</string>", "<string>com.corvane.old</string>");
    writeFile(project.file(QStringLiteral("Info.plist")), plist);

    copyStandard(folder, {{QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")}});
    const Plan plan = makePlan(project.path(), folder, kScheme, {ExportMethod::adHoc});
    // The returned plan reflects the written project: both identifiers now equal the new one.
    const Plan fresh = applyPlan(plan);
    EXPECT_EQ(fresh.currentBundleID, kDemo);
    EXPECT_EQ(fresh.proposedBundleID, kDemo);

    const QString pbxproj = QString::fromUtf8(readFile(xcodeproj + QStringLiteral("/project.pbxproj")));
    EXPECT_FALSE(pbxproj.contains(QStringLiteral("com.corvane.old")));
    // Each key must appear twice with the new value, and no trace of the old identifier may
    // remain.
    EXPECT_EQ(pbxproj.count(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER = com.corvane.demo;")), 2);
    EXPECT_EQ(pbxproj.count(QStringLiteral("\"PRODUCT_BUNDLE_IDENTIFIER[sdk=iphoneos*]\" = com.corvane.demo;")), 2);
    const QString infoPlist = QString::fromUtf8(readFile(project.file(QStringLiteral("Info.plist"))));
    // The literal in Info.plist is turned back into the $(PRODUCT_BUNDLE_IDENTIFIER) reference
    // rather than replaced with a new literal.
    EXPECT_TRUE(infoPlist.contains(QStringLiteral("<string>$(PRODUCT_BUNDLE_IDENTIFIER)</string>")));
    EXPECT_FALSE(infoPlist.contains(QStringLiteral("com.corvane.old")));
    EXPECT_EQ(XcodeProjectParser::readBundleIdentifier(project.path(), kScheme), kDemo);
    // The app information still reads as before.
    EXPECT_EQ(XcodeProjectParser::readAppInfo(project.path(), kScheme).displayName, literal.displayNameValue());
}

// The project is rewritten after planning with com.corvane.changed, which no longer matches the
// plan's current identifier. applyPlan therefore refuses and writes nothing.
TEST_F(ManualSigningTest, StalePlanIsRefused)
{
    copyStandard(folder, {{QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")}});
    const Plan plan = makePlan(project.path(), folder, kScheme, {ExportMethod::adHoc});
    XcodeProjectFixture(Engine::cocos3).bundleId(QStringLiteral("com.corvane.changed")).write(project.path());
    const auto before = treeDigest(project.path());
    EXPECT_EQ(errorOf([&] { applyPlan(plan); }), QStringLiteral("工程或描述文件包名已变化，请重新选择证书并确认"));
    EXPECT_EQ(treeDigest(project.path()), before);

    Plan otherProposal = makePlan(project.path(), folder, kScheme, {ExportMethod::adHoc});
    // A plan whose proposed identifier differs from what the profiles give is refused with the
    // same message.
    otherProposal.proposedBundleID = QStringLiteral("com.corvane.elsewhere");
    EXPECT_EQ(errorOf([&] { applyPlan(otherProposal); }), QStringLiteral("工程或描述文件包名已变化，请重新选择证书并确认"));
}

TEST_F(ManualSigningTest, SharedLiteralInfoPlistStopsBeforeAnythingIsWritten)
{
    XcodeProjectFixture shared(Engine::cocos3);
    // A second application target, Companion, points INFOPLIST_FILE at the same Info.plist.
    // Rewriting the literal would change Companion too, so the apply must stop before writing any
    // file.
    shared.bundleId(QStringLiteral("com.corvane.old"))
        .addTarget(QStringLiteral("Companion"), QString::fromLatin1(XcodeProjectFixture::applicationType), QStringLiteral("com.corvane.companion"))
        .setting(QStringLiteral("INFOPLIST_FILE"), QStringLiteral("$(SRCROOT)/Info.plist"), QStringLiteral("Companion"));
    shared.write(project.path());
    QByteArray plist = readFile(project.file(QStringLiteral("Info.plist")));
    plist.replace("<string>$(PRODUCT_BUNDLE_IDENTIFIER)</string>", "<string>com.corvane.old</string>");
    writeFile(project.file(QStringLiteral("Info.plist")), plist);

    copyStandard(folder, {{QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")}});
    const Plan plan = makePlan(project.path(), folder, kScheme, {ExportMethod::adHoc});
    const auto before = treeDigest(project.path());
    try {
        applyPlan(plan);
        // Reached only if applyPlan returned without throwing.
        ADD_FAILURE() << "a shared Info.plist was changed";
    } catch (const ManualSigningPreparationError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Info.plist 与其他 Target 共用，请先分离配置"));
    }
    EXPECT_EQ(treeDigest(project.path()), before);
}

TEST_F(ManualSigningTest, InfoPlistOutsideTheProjectIsRefused)
{
    TempDir outside;
    outside.write(QStringLiteral("Info.plist"), readFile(project.file(QStringLiteral("Info.plist"))));
    XcodeProjectFixture moved(Engine::cocos3);
    // An absolute INFOPLIST_FILE outside the project root. The plan still forms, but applying it
    // is refused.
    moved.bundleId(QStringLiteral("com.corvane.old")).setting(QStringLiteral("INFOPLIST_FILE"), outside.file(QStringLiteral("Info.plist")));
    moved.write(project.path());
    copyStandard(folder, {{QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")}});
    const Plan plan = makePlan(project.path(), folder, kScheme, {ExportMethod::adHoc});
    const auto before = treeDigest(project.path());
    EXPECT_EQ(errorOf([&] { applyPlan(plan); }), QStringLiteral("Info.plist 位于工程目录之外，无法自动修改"));
    EXPECT_EQ(treeDigest(project.path()), before);

    // With $(TARGET_NAME) in INFOPLIST_FILE, applying fails with the message for an Info.plist
    // path that cannot be resolved.
    moved.setting(QStringLiteral("INFOPLIST_FILE"), QStringLiteral("$(TARGET_NAME)/Info.plist")).write(project.path());
    EXPECT_EQ(errorOf([&] { applyPlan(makePlan(project.path(), folder, kScheme, {ExportMethod::adHoc})); }),
              QStringLiteral("无法解析 Info.plist 路径"));
}

TEST_F(ManualSigningTest, FailedWriteBackRestoresEveryFileByteForByte)
{
    // A literal Info.plist identifier, so that both the project and the Info.plist are written.
    QByteArray plist = readFile(project.file(QStringLiteral("Info.plist")));
    plist.replace("<string>$(PRODUCT_BUNDLE_IDENTIFIER)</string>", "<string>com.corvane.old</string>");
    writeFile(project.file(QStringLiteral("Info.plist")), plist);
    copyStandard(folder, {{QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")}});

    // The build environment overrides the setting (as an exported variable does for xcodebuild),
    // so the saved project never resolves to the new identifier and the check after saving fails.
    ScopedEnv override("PRODUCT_BUNDLE_IDENTIFIER", QByteArray("com.corvane.environment"));
    const Plan plan = makePlan(project.path(), folder, kScheme, {ExportMethod::adHoc});
    // Planning resolves the setting through the environment, so the current identifier is the
    // overriding value.
    EXPECT_EQ(plan.currentBundleID, QStringLiteral("com.corvane.environment"));
    const auto before = treeDigest(project.path());
    const QString message = errorOf([&] { applyPlan(plan); });
    // The check after saving fails, and the digest comparison shows that both the project and
    // Info.plist were put back.
    EXPECT_EQ(message, QStringLiteral("包名写回验证失败"));
    EXPECT_EQ(treeDigest(project.path()), before);
}

// Files written by this process and its children may not grow beyond `bytes` while the object
// lives; a write past it fails with EFBIG instead of killing the writer.
class FileSizeLimit {
public:
    // Ignores SIGXFSZ first, so an over-limit write returns EFBIG rather than terminating the test
    // process. Then it lowers only the soft limit, keeping the previous limits in m_old.
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        // Records whether the lower limit took effect; the test asserts it, so a system that
        // refuses the change cannot let the test pass without testing anything.
        m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Restores the old limit before the old signal handler, so no over-limit write can raise
    // SIGXFSZ under the previous disposition in between.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool isActive() const { return m_active; }

private:
    rlimit m_old{};
    // The SIGXFSZ disposition in force before construction, restored on destruction.
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

TEST_F(ManualSigningTest, FailedSaveRestoresTheInfoPlistAlreadyWritten)
{
    QByteArray plist = readFile(project.file(QStringLiteral("Info.plist")));
    plist.replace("<string>$(PRODUCT_BUNDLE_IDENTIFIER)</string>", "<string>com.corvane.old</string>");
    writeFile(project.file(QStringLiteral("Info.plist")), plist);
    // A longer identifier makes the saved project larger than the original, which the limit
    // below refuses, while the Info.plist (written first) and the restored files still fit.
    TempDir longer;
    // Longer than com.corvane.old, so every rewritten occurrence grows the project file.
    const QString identifier = QStringLiteral("com.corvane.a-much-longer-application-identifier");
    makeSigningMaterials(longer.path(), {{QStringLiteral("certificates"), false},
                                         {QStringLiteral("p12"), QJsonValue::Null},
                                         {QStringLiteral("passwordFile"), QJsonValue::Null},
                                         {QStringLiteral("profiles"), QJsonArray{profileEntry(QStringLiteral("a.mobileprovision"),
                                                                                              QStringLiteral("adhoc"), identifier)}}});
    // The plan proposes the long identifier from the single ad hoc profile made above.
    const Plan plan = makePlan(project.path(), longer.path(), kScheme, {ExportMethod::adHoc});
    EXPECT_EQ(plan.proposedBundleID, identifier);
    const auto before = treeDigest(project.path());
    const qint64 pbxprojSize = QFileInfo(xcodeproj + QStringLiteral("/project.pbxproj")).size();
    // The limit of pbxprojSize + 1 bytes must refuse the grown project yet leave room for the
    // Info.plist rewrite and for restoring the original project. Requiring the project to be over
    // twice the Info.plist's size keeps the plist well under that limit.
    ASSERT_GT(pbxprojSize, QFileInfo(project.file(QStringLiteral("Info.plist"))).size() * 2);

    QString message;
    {
        // The limit lives only for the apply, so the digest and parse checks afterwards run
        // without it.
        FileSizeLimit limit(rlim_t(pbxprojSize + 1));
        ASSERT_TRUE(limit.isActive());
        message = errorOf([&] { applyPlan(plan); });
    }
    // Only the prefix is fixed; the rest of the message carries the write error.
    EXPECT_TRUE(message.startsWith(QStringLiteral("包名写回失败，工程已恢复："))) << message.toStdString();
    EXPECT_EQ(treeDigest(project.path()), before);
    // After the restore, the project again resolves to the old identifier.
    EXPECT_EQ(XcodeProjectParser::readBundleIdentifier(project.path(), kScheme), QStringLiteral("com.corvane.old"));
}

} // namespace
