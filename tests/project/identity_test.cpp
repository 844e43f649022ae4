/*
 * Tests how project identity and summary data are read from a project folder: the strict
 * ProjectIdentityReader functions for UMENG_KEY in ios/ProductIOS.mm, DL_Build_ID in the root
 * Info.plist and meta-data entries in AndroidManifest.xml, platform detection through
 * ProjectReader, and the lenient readProjectSummary. A strict reader returns a trimmed value, or
 * throws SDKTemplateUpdateError with a kind naming the file and key, or SystemError when the file
 * itself cannot be read; run folds each of these into an Outcome so that table-driven cases
 * compare them in one step. The summary reader is expected to return empty fields instead of
 * throwing. Later tests feed deep, huge and unclosed inputs to check that reads stay bounded in
 * time and stack.
 */
#include "core/Error.h"
#include "project/Project.h"
#include "project/ProjectIdentity.h"
#include "project/SDKTemplateUpdateError.h"
#include "project_support.h"
#include "support/TemplateProjectBuilder.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <functional>
#include <sys/stat.h>
#include <optional>

using namespace corvane;
using corvane::test::TempDir;
using corvane::test::TemplateProjectBuilder;
using Kind = SDKTemplateUpdateError::Kind;

namespace {

// Either the value a strict reader returns or the error kind it raises.
struct Outcome {
    // Set only when read returned normally.
    std::optional<QString> value;
    // Set only when an SDKTemplateUpdateError was caught.
    std::optional<Kind> error;
    // True only when a SystemError was caught, so at most one of the three fields carries a
    // result.
    bool systemError = false;
};

// Calls read once and folds its return value or its exception into an Outcome; an exception of any
// other type escapes to the test.
Outcome run(const std::function<QString()>& read)
{
    try {
        return Outcome{read(), std::nullopt, false};
    } catch (const SDKTemplateUpdateError& e) {
        return Outcome{std::nullopt, e.kind(), false};
    } catch (const SystemError&) {
        return Outcome{std::nullopt, std::nullopt, true};
    }
}

// Shorthands for the expected side of a case, matching the three shapes that run can produce.
Outcome value(const char* v) { return Outcome{QString::fromUtf8(v), std::nullopt, false}; }
Outcome failure(Kind kind) { return Outcome{std::nullopt, kind, false}; }
Outcome systemFailure() { return Outcome{std::nullopt, std::nullopt, true}; }

// Compares all three fields, so a case expecting a value also fails if an error was raised, and
// the reverse.
void expectOutcome(const Outcome& actual, const Outcome& expected, const char* label)
{
    EXPECT_EQ(actual.value, expected.value) << label;
    EXPECT_EQ(actual.error, expected.error) << label;
    EXPECT_EQ(actual.systemError, expected.systemError) << label;
}

// Builds an XML plist whose dictionary holds a bundle id and then DL_Build_ID with the given raw
// value element, so cases can vary the type and content of that one entry.
QByteArray plistWithBuildId(const char* valueElement)
{
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.a.b</string><key>DL_Build_ID</key>)")
        + valueElement + "</dict></plist>\n";
}

// Builds the binary encoding of a plist that holds only DL_Build_ID as a string, so the reader is
// tested on both plist encodings.
QByteArray binaryPlistWithBuildId(const char* buildId)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "DL_Build_ID", plist_new_string(buildId));
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &data, &length);
    QByteArray bytes(data, length);
    // The bytes are already copied into the QByteArray before the buffer and the plist tree are
    // released.
    free(data);
    plist_free(dict);
    return bytes;
}

// Wraps the given text in a manifest whose package attribute is com.example.game, which the
// summary tests later read back as the fallback bundle id.
QByteArray manifestWith(const char* applicationBody)
{
    return QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="com.example.game">
    <application android:label="@string/app_name">
)") + applicationBody
        + "\n    </application>\n</manifest>\n";
}

} // namespace

TEST(SDKTemplateUpdateError, DescriptionsAreTheFixedTextsWithTheirPayload)
{
    // p is a full path, so each expected text shows exactly where the payload lands in the
    // message.
    const QString p = QStringLiteral("/Users/dev/Game/ios/ProductIOS.mm");
    struct Case {
        SDKTemplateUpdateError error;
        const char* expected;
    };
    const Case cases[] = {
        {SDKTemplateUpdateError::missingProductIOS(p), "未找到 ProductIOS.mm：/Users/dev/Game/ios/ProductIOS.mm"},
        {SDKTemplateUpdateError::invalidUMENGKey(p), "无法从 /Users/dev/Game/ios/ProductIOS.mm 解析 UMENG_KEY"},
        {SDKTemplateUpdateError::emptyUMENGKey(p), "ProductIOS.mm 中的 UMENG_KEY 为空：/Users/dev/Game/ios/ProductIOS.mm"},
        {SDKTemplateUpdateError::missingInfoPlist(QStringLiteral("/g/Info.plist")), "未找到 Info.plist：/g/Info.plist"},
        {SDKTemplateUpdateError::invalidDLBuildID(QStringLiteral("/g/Info.plist")), "无法从 /g/Info.plist 解析 DL_Build_ID"},
        {SDKTemplateUpdateError::emptyDLBuildID(QStringLiteral("/g/Info.plist")), "Info.plist 中的 DL_Build_ID 为空：/g/Info.plist"},
        {SDKTemplateUpdateError::missingAndroidManifest(QStringLiteral("/a/AndroidManifest.xml")),
         "未找到 AndroidManifest.xml：/a/AndroidManifest.xml"},
        // The invalid case names the path before the key, the empty case the key before the path.
        {SDKTemplateUpdateError::invalidAndroidManifestMetaData(QStringLiteral("UMENG_APPKEY"), QStringLiteral("/a/AndroidManifest.xml")),
         "无法从 /a/AndroidManifest.xml 解析 UMENG_APPKEY"},
        {SDKTemplateUpdateError::emptyAndroidManifestMetaData(QStringLiteral("DL_Build_ID"), QStringLiteral("/a/AndroidManifest.xml")),
         "AndroidManifest.xml 中的 DL_Build_ID 为空：/a/AndroidManifest.xml"},
        {SDKTemplateUpdateError::unknownProjectType(QStringLiteral("/tmp/x")),
         "无法识别工程类型，请确认选择的是有效工程根目录：/tmp/x"},
        {SDKTemplateUpdateError::engineVersionUpdateCancelled(QStringLiteral("3.8.1"), QStringLiteral("3.8.5")),
         "已终止引擎版本变更：当前工程 3.8.1，下发模板 3.8.5"},
    };
    // what() must give the same UTF-8 text as description() for every kind.
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.description(), QString::fromUtf8(c.expected));
        EXPECT_STREQ(c.error.what(), c.expected);
    }
    // Besides its text, the error keeps its kind, key and path as separate fields.
    const SDKTemplateUpdateError e =
        SDKTemplateUpdateError::invalidAndroidManifestMetaData(QStringLiteral("K"), QStringLiteral("/m.xml"));
    EXPECT_EQ(e.kind(), Kind::invalidAndroidManifestMetaData);
    EXPECT_EQ(e.key(), QStringLiteral("K"));
    EXPECT_EQ(e.path(), QStringLiteral("/m.xml"));
}

TEST(ReadUMENGKey, AcceptsOnlyACStringConstant)
{
    struct Case {
        const char* label;
        const char* source;
        Outcome expected;
    };
    // The accepted form is strict: exactly const char* with the asterisk against char, blanks or
    // tabs elsewhere, the exact upper-case name and a plain quoted string. An empty literal is
    // invalid, while a literal of only whitespace is empty after trimming, which is a different
    // kind; bytes that are not UTF-8 end in SystemError.
    const Case cases[] = {
        {"plain", "const char* UMENG_KEY = \"5f3c2a1b\";\n", value("5f3c2a1b")},
        {"several spaces", "const    char*    UMENG_KEY    =    \"abc\";", value("abc")},
        {"tabs and no spaces around =", "const\tchar*\tUMENG_KEY=\"abc\";", value("abc")},
        {"value trimmed", "const char* UMENG_KEY = \"  abc \n\";", value("abc")},
        {"first declaration wins", "const char* UMENG_KEY = \"one\";\nconst char* UMENG_KEY = \"two\";", value("one")},
        {"object string constant", "NSString *const UMENG_KEY = @\"abc\";", failure(Kind::invalidUMENGKey)},
        {"space before asterisk", "const char * UMENG_KEY = \"abc\";", failure(Kind::invalidUMENGKey)},
        {"no space after asterisk", "const char*UMENG_KEY = \"abc\";", failure(Kind::invalidUMENGKey)},
        {"other letter case", "const char* umeng_key = \"abc\";", failure(Kind::invalidUMENGKey)},
        {"empty literal", "const char* UMENG_KEY = \"\";", failure(Kind::invalidUMENGKey)},
        {"only spaces", "const char* UMENG_KEY = \"   \";", failure(Kind::emptyUMENGKey)},
        {"only a line break", "const char* UMENG_KEY = \"\n\";", failure(Kind::emptyUMENGKey)},
        {"not UTF-8", "const char* UMENG_KEY = \"\xff\xfe\";", systemFailure()},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The reader looks only at ios/ProductIOS.mm under the root it is given.
        dir.write(QStringLiteral("ios/ProductIOS.mm"), c.source);
        expectOutcome(run([&] { return ProjectIdentityReader::readUMENGKey(dir.path()); }), c.expected, c.label);
    }
}

TEST(ReadUMENGKey, MissingAndUnreadableFiles)
{
    TempDir dir;
    try {
        ProjectIdentityReader::readUMENGKey(dir.path());
        FAIL() << "no error";
    } catch (const SDKTemplateUpdateError& e) {
        // With no file at all, the kind is missingProductIOS and the description carries the full
        // expected path.
        EXPECT_EQ(e.kind(), Kind::missingProductIOS);
        EXPECT_EQ(e.description(), QStringLiteral("未找到 ProductIOS.mm：") + dir.file(QStringLiteral("ios/ProductIOS.mm")));
    }
    // A folder where the file should be exists but cannot be read: the read failure passes through.
    dir.mkdir(QStringLiteral("ios/ProductIOS.mm"));
    // A directory in its place raises SystemError, not missingProductIOS, so a file that is absent
    // and one that cannot be read are kept apart.
    EXPECT_THROW(ProjectIdentityReader::readUMENGKey(dir.path()), SystemError);
}

TEST(ReadUMENGKey, PipesAndHugeFilesFailWithoutBlocking)
{
    // A pipe would block a plain open/read forever; a file of tens of megabytes is no source file.
    TempDir pipe;
    pipe.mkdir(QStringLiteral("ios"));
    // mkfifo puts a named pipe where the source file should be; the test stops if that fails.
    ASSERT_EQ(mkfifo(pipe.file(QStringLiteral("ios/ProductIOS.mm")).toLocal8Bit().constData(), 0644), 0);
    TempDir huge;
    const QString path = huge.write(QStringLiteral("ios/ProductIOS.mm"), "const char* UMENG_KEY = \"k\";\n");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Growing the file to 40 MiB keeps the valid declaration at its start, so only the size can
    // make the read fail.
    ASSERT_TRUE(file.resize(40LL * 1024 * 1024));
    file.close();

    // Both roots must raise SystemError from the strict reader, while the summary absorbs the
    // failure and leaves zeqId empty.
    for (const QString& root : {pipe.path(), huge.path()}) {
        EXPECT_THROW(ProjectIdentityReader::readUMENGKey(root), SystemError) << root.toStdString();
        EXPECT_EQ(ProjectIdentityReader::readProjectSummary(root).zeqId, QString());
    }
}

TEST(ReadUMENGKey, ErrorNamesTheFullPath)
{
    TempDir dir;
    // A static object string is not the accepted C string form, so this gives the invalid kind,
    // whose text must name the full file path.
    dir.write(QStringLiteral("ios/ProductIOS.mm"), "static NSString *UMENG_KEY = @\"x\";");
    try {
        ProjectIdentityReader::readUMENGKey(dir.path());
        FAIL() << "no error";
    } catch (const SDKTemplateUpdateError& e) {
        EXPECT_EQ(e.description(),
                  QStringLiteral("无法从 ") + dir.file(QStringLiteral("ios/ProductIOS.mm")) + QStringLiteral(" 解析 UMENG_KEY"));
    }
}

TEST(ReadDLBuildID, NeedsATopLevelDictionaryWithAStringValue)
{
    struct Case {
        const char* label;
        QByteArray plist;
        Outcome expected;
    };
    // Only a string under DL_Build_ID in a top-level dictionary counts: an integer, a key in a
    // different letter case or an array at the root are invalid, a blank string is empty, and text
    // that does not parse as a plist, including an empty file, gives SystemError.
    const Case cases[] = {
        {"xml string", plistWithBuildId("<string>10086</string>"), value("10086")},
        {"trimmed", plistWithBuildId("<string>  42 \n</string>"), value("42")},
        {"binary property list", binaryPlistWithBuildId(" 77 "), value("77")},
        {"number instead of string", plistWithBuildId("<integer>10086</integer>"), failure(Kind::invalidDLBuildID)},
        {"key missing", plistWithBuildId("<string>x</string><key>Other</key>").replace("DL_Build_ID", "DL_Build_Id"),
         failure(Kind::invalidDLBuildID)},
        {"top level array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>DL_Build_ID</string></array></plist>",
         failure(Kind::invalidDLBuildID)},
        {"blank string", plistWithBuildId("<string>   </string>"), failure(Kind::emptyDLBuildID)},
        {"not a property list", "DL_Build_ID = 10086\n", systemFailure()},
        {"empty file", "", systemFailure()},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write(QStringLiteral("Info.plist"), c.plist);
        expectOutcome(run([&] { return ProjectIdentityReader::readDLBuildID(dir.path()); }), c.expected, c.label);
    }
}

TEST(ReadDLBuildID, LooksOnlyAtTheRootInfoPlist)
{
    TempDir dir;
    // A plist under ios/ is ignored: only root/Info.plist is read, and the error names that root
    // path.
    dir.write(QStringLiteral("ios/Info.plist"), plistWithBuildId("<string>1</string>"));
    try {
        ProjectIdentityReader::readDLBuildID(dir.path());
        FAIL() << "no error";
    } catch (const SDKTemplateUpdateError& e) {
        EXPECT_EQ(e.kind(), Kind::missingInfoPlist);
        EXPECT_EQ(e.description(), QStringLiteral("未找到 Info.plist：") + dir.file(QStringLiteral("Info.plist")));
    }
}

TEST(ReadAndroidManifestMetaData, NameBeforeValueInOneTagAnyLetterCase)
{
    struct Case {
        const char* label;
        const char* key;
        const char* body;
        Outcome expected;
    };
    // A match needs the tag name, then android:name with the exact key in quotes, then
    // android:value, all inside one tag. Tag and attribute names ignore letter case, other
    // attributes may sit between them, the key is matched as literal text and the first match
    // wins.
    const Case cases[] = {
        {"one line", "UMENG_APPKEY", R"(<meta-data android:name="UMENG_APPKEY" android:value="abc123"/>)", value("abc123")},
        {"attributes on separate lines", "DL_Build_ID",
         "<meta-data\n   android:name = \"DL_Build_ID\"\n   android:value = \"99\" />", value("99")},
        {"attribute names in other letter case", "UMENG_APPKEY",
         R"(<META-DATA Android:Name="UMENG_APPKEY" ANDROID:VALUE="k"/>)", value("k")},
        {"other attributes between", "UMENG_APPKEY",
         R"(<meta-data tools:replace="android:value" android:name="UMENG_APPKEY" x="1" android:value=" k2 "/>)", value("k2")},
        {"first of several", "UMENG_APPKEY",
         R"(<meta-data android:name="UMENG_APPKEY" android:value="first"/><meta-data android:name="UMENG_APPKEY" android:value="second"/>)",
         value("first")},
        {"value before name", "UMENG_APPKEY", R"(<meta-data android:value="abc" android:name="UMENG_APPKEY"/>)",
         failure(Kind::invalidAndroidManifestMetaData)},
        {"name and value in different tags", "UMENG_APPKEY",
         R"(<meta-data android:name="UMENG_APPKEY"/><meta-data android:name="X" android:value="v"/>)",
         failure(Kind::invalidAndroidManifestMetaData)},
        {"key is literal text, not a pattern", "UMENG.APPKEY", R"(<meta-data android:name="UMENG_APPKEY" android:value="v"/>)",
         failure(Kind::invalidAndroidManifestMetaData)},
        {"key with pattern characters", "KEY(1)+", R"(<meta-data android:name="KEY(1)+" android:value="v"/>)", value("v")},
        {"only spaces", "UMENG_APPKEY", R"(<meta-data android:name="UMENG_APPKEY" android:value="   "/>)",
         failure(Kind::emptyAndroidManifestMetaData)},
        {"missing", "DL_Build_ID", R"(<meta-data android:name="UMENG_APPKEY" android:value="v"/>)",
         failure(Kind::invalidAndroidManifestMetaData)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write(QStringLiteral("AndroidManifest.xml"), manifestWith(c.body));
        // The key is passed as plain text, which lets cases use keys that hold pattern characters.
        expectOutcome(run([&] { return ProjectIdentityReader::readAndroidManifestMetaData(QString::fromUtf8(c.key), dir.path()); }),
                      c.expected, c.label);
    }
}

TEST(ReadAndroidManifestMetaData, ErrorTextsNameKeyAndPath)
{
    TempDir dir;
    // Every expected description names the manifest at the root, not the one in the app module.
    const QString manifest = dir.file(QStringLiteral("AndroidManifest.xml"));
    // Only the app module holds a manifest: the strict reader looks at the root alone.
    dir.write(QStringLiteral("app/src/main/AndroidManifest.xml"),
              manifestWith(R"(<meta-data android:name="UMENG_APPKEY" android:value="v"/>)"));
    try {
        ProjectIdentityReader::readAndroidManifestMetaData(QStringLiteral("UMENG_APPKEY"), dir.path());
        FAIL() << "no error";
    } catch (const SDKTemplateUpdateError& e) {
        EXPECT_EQ(e.kind(), Kind::missingAndroidManifest);
        EXPECT_EQ(e.description(), QStringLiteral("未找到 AndroidManifest.xml：") + manifest);
    }

    // A blank value gives the empty kind for DL_Build_ID, while UMENG_APPKEY, absent from this
    // file, gives the invalid kind; the two texts order key and path differently.
    dir.write(QStringLiteral("AndroidManifest.xml"), manifestWith(R"(<meta-data android:name="DL_Build_ID" android:value=" "/>)"));
    try {
        ProjectIdentityReader::readAndroidManifestMetaData(QStringLiteral("DL_Build_ID"), dir.path());
        FAIL() << "no error";
    } catch (const SDKTemplateUpdateError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("AndroidManifest.xml 中的 DL_Build_ID 为空：") + manifest);
    }
    try {
        ProjectIdentityReader::readAndroidManifestMetaData(QStringLiteral("UMENG_APPKEY"), dir.path());
        FAIL() << "no error";
    } catch (const SDKTemplateUpdateError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("无法从 ") + manifest + QStringLiteral(" 解析 UMENG_APPKEY"));
    }
}

TEST(ReadIdentity, ReadsByDetectedPlatform)
{
    TempDir ios;
    // The padded build id reads back trimmed through the identity path as well.
    TemplateProjectBuilder::iosCocos3(ios.path()).zeqId(QStringLiteral("ioskey")).dlBuildId(QStringLiteral(" 501 ")).build();
    const ProjectIdentity iosIdentity = ProjectReader::read(ios.path()).identity();
    EXPECT_EQ(iosIdentity.zeqId, QStringLiteral("ioskey"));
    EXPECT_EQ(iosIdentity.dlBuildId, QStringLiteral("501"));

    TempDir unity;
    TemplateProjectBuilder::iosUnity(unity.path()).zeqId(QStringLiteral("unitykey")).dlBuildId(QStringLiteral("7")).build();
    // A Unity iOS project yields its zeqId through the same call as the Cocos ones.
    EXPECT_EQ(ProjectReader::read(unity.path()).identity().zeqId, QStringLiteral("unitykey"));

    TempDir android;
    TemplateProjectBuilder::android(android.path()).zeqId(QStringLiteral("droidkey")).dlBuildId(QStringLiteral("88")).build();
    const ProjectIdentity androidIdentity = ProjectReader::read(android.path()).identity();
    EXPECT_EQ(androidIdentity.zeqId, QStringLiteral("droidkey"));
    EXPECT_EQ(androidIdentity.dlBuildId, QStringLiteral("88"));
}

TEST(ReadIdentity, UnrecognisedFoldersRaiseUnknownProjectType)
{
    TempDir empty;
    TempDir ambiguous;  // manifest and a Cocos sign: no platform
    TemplateProjectBuilder::android(ambiguous.path()).build();
    ambiguous.mkdir(QStringLiteral("Classes"));
    // An empty folder, a folder with both a manifest and a Classes folder, and a path that does
    // not exist all fail with unknownProjectType, and the description repeats the root exactly as
    // given.
    for (const QString& root : {empty.path(), ambiguous.path(), empty.file(QStringLiteral("does-not-exist"))}) {
        try {
            ProjectReader::read(root).identity();
            ADD_FAILURE() << root.toStdString();
        } catch (const SDKTemplateUpdateError& e) {
            EXPECT_EQ(e.kind(), Kind::unknownProjectType);
            EXPECT_EQ(e.description(), QStringLiteral("无法识别工程类型，请确认选择的是有效工程根目录：") + root);
        }
    }
}

TEST(ReadIdentity, IOSProjectWithoutProductIOSFailsOnTheGameId)
{
    TempDir dir;
    TemplateProjectBuilder::iosCocos2(dir.path()).build();
    // After ProductIOS.mm is deleted the folder is still taken as iOS, since the kind is
    // missingProductIOS rather than unknownProjectType.
    QFile::remove(dir.file(QStringLiteral("ios/ProductIOS.mm")));
    try {
        ProjectReader::read(dir.path()).identity();
        FAIL() << "no error";
    } catch (const SDKTemplateUpdateError& e) {
        EXPECT_EQ(e.kind(), Kind::missingProductIOS);
    }
}

// ---- summary ----

namespace {

// Returns a writer that produces a minimal project.pbxproj whose buildSettings block holds the
// given lines, so bundle id parsing can be tested on its own.
TemplateProjectBuilder::XcodeProjectWriter pbxprojWith(QByteArray buildSettings)
{
    return [buildSettings](const QString& xcodeproj, const TemplateProjectBuilder&) {
        corvane::test::writeFile(xcodeproj + QStringLiteral("/project.pbxproj"),
                                 "// !$*UTF8*$!\n{\n\tobjects = {\n\t\tbuildSettings = {\n" + buildSettings + "\t\t};\n\t};\n}\n");
    };
}

void expectSummary(const ProjectSummary& s, const char* zeqId, const char* appName, const char* bundleId, const char* label)
{
    EXPECT_EQ(s.zeqId, QString::fromUtf8(zeqId)) << label;
    EXPECT_EQ(s.appName, QString::fromUtf8(appName)) << label;
    EXPECT_EQ(s.bundleId, QString::fromUtf8(bundleId)) << label;
}

} // namespace

TEST(ReadProjectSummary, IOSBundleIdFromProjectFileElseInfoPlist)
{
    struct Case {
        const char* label;
        QByteArray buildSettings;  // empty: no project.pbxproj at all
        const char* expectedBundleId;
    };
    // The bundle id comes from the first PRODUCT_BUNDLE_IDENTIFIER, plain or quoted; when that
    // first one is a $(...) reference, the later entry is not used and the Info.plist identifier
    // com.example.puzzlegame is returned, the same as with no project file.
    const Case cases[] = {
        {"plain value", "\t\t\tPRODUCT_BUNDLE_IDENTIFIER = com.studio.fromproject;\n", "com.studio.fromproject"},
        {"quoted value", "\t\t\tPRODUCT_BUNDLE_IDENTIFIER = \"com.studio.quoted\";\n", "com.studio.quoted"},
        {"first value is a build-setting reference",
         "\t\t\tPRODUCT_BUNDLE_IDENTIFIER = \"$(BASE_ID).game\";\n\t\t\tPRODUCT_BUNDLE_IDENTIFIER = com.studio.second;\n",
         "com.example.puzzlegame"},
        {"no project file", "", "com.example.puzzlegame"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        TemplateProjectBuilder builder = TemplateProjectBuilder::iosCocos3(dir.path());
        builder.zeqId(QStringLiteral("k1"));
        if (!c.buildSettings.isEmpty())
            builder.xcodeProjectWriter(pbxprojWith(c.buildSettings));
        builder.build();
        // The app name comes from the template's Info.plist in every case; only the bundle id
        // varies.
        expectSummary(ProjectIdentityReader::readProjectSummary(dir.path()), "k1", "消消乐", c.expectedBundleId, c.label);
    }
}

TEST(ReadProjectSummary, IOSAppNameSkipsReferencesAndEmptyValues)
{
    TempDir dir;
    // The display name is blank, so the reader falls through to CFBundleName; the bundle id is a
    // $(...) reference and counts as no value.
    dir.write(QStringLiteral("Info.plist"), R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>$(PRODUCT_BUNDLE_IDENTIFIER)</string>
<key>CFBundleDisplayName</key><string>  </string>
<key>CFBundleName</key><string>Puzzle</string></dict></plist>)");
    dir.write(QStringLiteral("ios/ProductIOS.mm"), "const char* UMENG_KEY = \"gid\";");
    // The game id alone makes it an iOS project; the bundle id is a reference and stays empty.
    expectSummary(ProjectIdentityReader::readProjectSummary(dir.path()), "gid", "Puzzle", "", "display name blank");

    dir.write(QStringLiteral("Info.plist"), R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.a.b</string>
<key>CFBundleName</key><string>$(PRODUCT_NAME)</string></dict></plist>)");
    // Without ProductIOS.mm zeqId is empty, yet the Info.plist fields are still read; a $(...)
    // name gives an empty app name.
    QFile::remove(dir.file(QStringLiteral("ios/ProductIOS.mm")));
    expectSummary(ProjectIdentityReader::readProjectSummary(dir.path()), "", "", "com.a.b", "name is a reference");
}

TEST(ReadProjectSummary, AndroidProjects)
{
    TempDir built;
    TemplateProjectBuilder::android(built.path()).zeqId(QStringLiteral("ak")).bundleId(QStringLiteral("com.droid.game")).build();
    expectSummary(ProjectIdentityReader::readProjectSummary(built.path()), "ak", "消消乐", "com.droid.game", "template project");

    // A module layout: manifest, Gradle file and strings only under app/.
    TempDir module;
    module.write(QStringLiteral("app/src/main/AndroidManifest.xml"),
                 manifestWith(R"(<meta-data android:name="UMENG_APPKEY" android:value=" modkey "/>)"));
    module.write(QStringLiteral("build.gradle"), "buildscript { repositories { google() } }\n");
    // The app module's Kotlin Gradle file supplies the bundle id through applicationId; the blank
    // namespace next to it does not replace it.
    module.write(QStringLiteral("app/build.gradle.kts"), "android {\n    namespace = \"\"\n    defaultConfig { applicationId = \"com.kts.app\" }\n}\n");
    // The padded app_name string and the padded manifest value are both expected trimmed.
    module.write(QStringLiteral("app/src/main/res/values/strings.xml"), "<resources><string name=\"app_name\"> 模块 </string></resources>");
    expectSummary(ProjectIdentityReader::readProjectSummary(module.path()), "modkey", "模块", "com.kts.app", "module layout");

    // No Gradle file names a package: the manifest's package attribute does.
    TempDir manifestOnly;
    manifestOnly.write(QStringLiteral("AndroidManifest.xml"), manifestWith(""));
    expectSummary(ProjectIdentityReader::readProjectSummary(manifestOnly.path()), "", "", "com.example.game", "manifest package");
}

TEST(ReadProjectSummary, NeverFailsAndFindsNothingInUnrelatedOrBrokenFolders)
{
    TempDir empty;
    // An empty folder and a path that does not exist both return an all-empty summary without
    // throwing.
    expectSummary(ProjectIdentityReader::readProjectSummary(empty.path()), "", "", "", "empty folder");
    expectSummary(ProjectIdentityReader::readProjectSummary(empty.file(QStringLiteral("missing"))), "", "", "", "missing folder");

    // Every source is present but malformed, not UTF-8, or a folder where a file is expected; each
    // one is passed over and all fields stay empty.
    TempDir broken;
    broken.write(QStringLiteral("ios/ProductIOS.mm"), "const char* UMENG_KEY = \"\xff\xfe\";");
    broken.write(QStringLiteral("Info.plist"), "\x00\x01garbage");
    broken.mkdir(QStringLiteral("AndroidManifest.xml"));  // a folder, not a file
    broken.mkdir(QStringLiteral("Game.xcodeproj/project.pbxproj"));
    // Even this readable strings.xml yields no appName in this folder.
    broken.write(QStringLiteral("res/values/strings.xml"), "<string name=\"app_name\">X</string>");
    expectSummary(ProjectIdentityReader::readProjectSummary(broken.path()), "", "", "", "broken files");
}

TEST(ProjectIdentityReader, ReadsWithoutChangingTheProject)
{
    TempDir dir;
    TemplateProjectBuilder::iosUnity(dir.path()).build();
    // A content digest and a file listing taken before and after the reads show that no file was
    // changed, added or removed.
    const auto before = corvane::test::treeDigest(dir.path());
    const QStringList listing = corvane::test::listTree(dir.path());
    ProjectReader::read(dir.path()).identity();
    ProjectIdentityReader::readProjectSummary(dir.path());
    EXPECT_EQ(corvane::test::treeDigest(dir.path()), before);
    EXPECT_EQ(corvane::test::listTree(dir.path()), listing);
}

TEST(ReadAndroidManifestMetaData, GiantMalformedTagDoesNotHideALaterEntry)
{
    TempDir dir;
    // One tag of megabytes without ">" that names the key over and over: the pattern backtracks
    // until the engine gives up on that tag; the real entry after it must still be found.
    QByteArray hostile = "<manifest>\n<meta-data ";
    // 100,000 repeats of a 28-byte piece make a tag of about 2.8 MB with no closing bracket before
    // the real entry.
    for (int i = 0; i < 100000; ++i)
        hostile += "android:name=\"UMENG_APPKEY\" ";
    hostile += ">\n<meta-data android:name=\"UMENG_APPKEY\" android:value=\"real\"/>\n</manifest>\n";
    dir.write(QStringLiteral("AndroidManifest.xml"), hostile);

    QElapsedTimer timer;
    timer.start();
    // The value comes from the second tag, and the summary finds the same zeqId.
    EXPECT_EQ(ProjectIdentityReader::readAndroidManifestMetaData(QStringLiteral("UMENG_APPKEY"), dir.path()), QStringLiteral("real"));
    EXPECT_EQ(ProjectIdentityReader::readProjectSummary(dir.path()).zeqId, QStringLiteral("real"));
    // Both reads together must finish within 10 s.
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST(ReadDLBuildID, DeeplyNestedPropertyListsAreRefusedNotCrashing)
{
    // libplist parses recursively; hundreds of thousands of levels would overflow the stack.
    const int deep = 200000;
    // DL_Build_ID comes before 200,000 nested XML arrays, so only the nesting can make the read
    // fail.
    const QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>DL_Build_ID</key><string>1</string><key>x</key>"
        + QByteArray("<array>").repeated(deep) + QByteArray("</array>").repeated(deep) + "</dict></plist>";

    // The binary case nests 300 arrays, far shallower than the XML one, and must still be refused.
    plist_t innermost = plist_new_array();
    for (int i = 0; i < 300; ++i) {
        plist_t outer = plist_new_array();
        plist_array_append_item(outer, innermost);
        innermost = outer;
    }
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "DL_Build_ID", plist_new_string("1"));
    plist_dict_set_item(dict, "x", innermost);
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &data, &length);
    const QByteArray binary(data, length);
    free(data);
    plist_free(dict);

    // For both encodings the strict read throws SystemError; the summary still takes zeqId from
    // ProductIOS.mm but leaves the bundle id empty because Info.plist could not be parsed.
    for (const QByteArray& plist : {xml, binary}) {
        TempDir dir;
        dir.write(QStringLiteral("Info.plist"), plist);
        dir.write(QStringLiteral("ios/ProductIOS.mm"), "const char* UMENG_KEY = \"k\";");
        EXPECT_THROW(ProjectIdentityReader::readDLBuildID(dir.path()), SystemError);
        const ProjectSummary summary = ProjectIdentityReader::readProjectSummary(dir.path());
        EXPECT_EQ(summary.zeqId, QStringLiteral("k"));
        EXPECT_EQ(summary.bundleId, QString());
    }

    // Ordinary nesting still reads.
    TempDir dir;
    // Fifty levels of nesting before the key still parse, so the refusal applies only beyond that
    // depth.
    dir.write(QStringLiteral("Info.plist"), "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>x</key>"
                                                + QByteArray("<array>").repeated(50) + QByteArray("</array>").repeated(50)
                                                + "<key>DL_Build_ID</key><string>55</string></dict></plist>");
    EXPECT_EQ(ProjectIdentityReader::readDLBuildID(dir.path()), QStringLiteral("55"));
}

// Files that make a backtracking pattern work once per unclosed construct: every reader of
// outside text must stay linear in the file's size. The limit is generous for a loaded machine;
// before the forward walk, 400,000 unclosed tags never finished and 5,000 took 12 s.
TEST(ProjectIdentityReader, HostileFilesAreReadInLinearTime)
{
    struct Case {
        const char* name;
        const char* file;
        QByteArray text;
    };
    // Repeats one piece the given number of times, which gives several megabytes of text per case.
    const auto repeated = [](const char* piece, int times) { return QByteArray(piece).repeated(times); };
    // Each case targets one file the readers scan and repeats a construct that never closes: a tag
    // without >, a quote without its end, a setting without ; or an element without its closing
    // tag.
    const Case cases[] = {
        {"unclosed meta-data tags", "AndroidManifest.xml", "<manifest>" + repeated("<meta-data android:name=\"x\" ", 400000)},
        {"unclosed meta-data tags naming the key", "AndroidManifest.xml",
         "<manifest>" + repeated("<meta-data android:name=\"UMENG_APPKEY\" android:value=\"\" <", 200000)},
        {"values without a closing quote", "AndroidManifest.xml",
         "<manifest><meta-data android:name=\"UMENG_APPKEY\" " + repeated("android:value=", 400000)},
        {"package without a closing quote", "AndroidManifest.xml", "<manifest " + repeated("package=\"", 400000)},
        {"bundle identifiers without a semicolon", "Game.xcodeproj/project.pbxproj",
         repeated("PRODUCT_BUNDLE_IDENTIFIER = com.example ", 200000)},
        {"game ids without a closing quote", "ios/ProductIOS.mm", repeated("const char* UMENG_KEY = \"", 400000)},
        {"app names without a closing tag", "res/values/strings.xml", repeated("<string name=\"app_name\">x", 400000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(QString::fromLatin1(c.file), c.text);
        QElapsedTimer timer;
        timer.start();
        // All three readers run on every case whichever file it holds; run absorbs the expected
        // errors so that only the time is measured.
        run([&] { return ProjectIdentityReader::readAndroidManifestMetaData(QStringLiteral("UMENG_APPKEY"), dir.path()); });
        run([&] { return ProjectIdentityReader::readUMENGKey(dir.path()); });
        ProjectIdentityReader::readProjectSummary(dir.path());
        // The 5 s limit covers all three reads of one case.
        EXPECT_LT(timer.elapsed(), 5000);
    }
}

TEST(ReadAndroidManifestMetaData, TagBoundariesOfTheForwardWalk)
{
    struct Case {
        const char* name;
        const char* manifest;
        std::optional<const char*> value;
    };
    // The walk ends a tag at the first > outside a quoted value, keeps a second <meta-data before
    // any > in the same tag, needs the exact tag name, skips an empty value for a later one in the
    // same tag, and needs android:name and = followed by the exact quoted key.
    const Case cases[] = {
        {"value after the tag's end belongs to no tag", R"(<meta-data android:name="UMENG_APPKEY" /> android:value="v")", std::nullopt},
        {"two starts before one end form one tag",
         R"(<meta-data <meta-data android:name="UMENG_APPKEY" android:value="v"/>)", "v"},
        {"a longer tag name is another tag", R"(<meta-datum android:name="UMENG_APPKEY" android:value="v"/>)", std::nullopt},
        {"empty value is skipped for the next one",
         R"(<meta-data android:name="UMENG_APPKEY" android:value="" android:value="w"/>)", "w"},
        {"a value may hold '>'", R"(<meta-data android:name="UMENG_APPKEY" android:value="a>b"/>)", "a>b"},
        {"key must be followed by its quote", R"(<meta-data android:name="UMENG_APPKEY2" android:value="v"/>)", std::nullopt},
        {"name without = is no name", R"(<meta-data android:name "UMENG_APPKEY" android:value="v"/>)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(QStringLiteral("AndroidManifest.xml"), QByteArray("<manifest>") + c.manifest + "</manifest>");
        const Outcome outcome =
            run([&] { return ProjectIdentityReader::readAndroidManifestMetaData(QStringLiteral("UMENG_APPKEY"), dir.path()); });
        // A case without a value expects the invalid kind, meaning no usable name and value pair
        // was found.
        if (c.value) {
            EXPECT_EQ(outcome.value, QString::fromUtf8(*c.value));
        } else {
            EXPECT_EQ(outcome.error, Kind::invalidAndroidManifestMetaData);
        }
    }
}
