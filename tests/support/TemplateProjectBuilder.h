#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace corvane::test {

// Writes the file tree of a minimal but realistic SDK template project for tests: an iOS project
// (Cocos 2.x, Cocos 3.x or Unity) or an Android Gradle project, with the identity files, the SDK
// core library, the engine markers and, when asked, an engine version file and game_resources.
//
// The .xcodeproj entry is written as a bare folder. Tests that need a real Xcode project inside
// it install an XcodeProjectWriter, which is called with the bundle's path after the tree is
// written (e.g. a generator that writes project.pbxproj).
//
//     TempDir dir;
//     const QString root = TemplateProjectBuilder::iosCocos3(dir.path()).zeqId("abc").build();
class TemplateProjectBuilder {
public:
    enum class Kind { iosCocos2, iosCocos3, iosUnity, android };
    enum class GameResources { none, atRoot, inResources };
    using XcodeProjectWriter = std::function<void(const QString& xcodeprojPath, const TemplateProjectBuilder& builder)>;

    TemplateProjectBuilder(Kind kind, QString root);
    static TemplateProjectBuilder iosCocos2(const QString& root) { return {Kind::iosCocos2, root}; }
    static TemplateProjectBuilder iosCocos3(const QString& root) { return {Kind::iosCocos3, root}; }
    static TemplateProjectBuilder iosUnity(const QString& root) { return {Kind::iosUnity, root}; }
    static TemplateProjectBuilder android(const QString& root) { return {Kind::android, root}; }

    // Game id: UMENG_KEY in ios/ProductIOS.mm, or the UMENG_APPKEY meta-data of the manifest.
    TemplateProjectBuilder& zeqId(const QString& value);
    // Build id: DL_Build_ID in Info.plist, or the DL_Build_ID meta-data of the manifest.
    TemplateProjectBuilder& dlBuildId(const QString& value);
    // CFBundleIdentifier in Info.plist, or namespace/applicationId of build.gradle.
    TemplateProjectBuilder& bundleId(const QString& value);
    // CFBundleDisplayName, or app_name in res/values/strings.xml.
    TemplateProjectBuilder& appName(const QString& value);
    // Name of the Xcode project bundle (without ".xcodeproj").
    TemplateProjectBuilder& projectName(const QString& value);
    // Engine version written where the engine keeps it: Cocos 3 in cocos-version.h, Cocos 2 in
    // project.json, Unity in Data/globalgamemanagers (binary, not valid UTF-8). Default: none.
    TemplateProjectBuilder& engineVersion(const QString& value);
    TemplateProjectBuilder& gameResources(GameResources where);
    // Leave out the .xcodeproj entry (iOS) or libs/SDK-release.aar / ZEQAllLib.
    TemplateProjectBuilder& withoutXcodeProject();
    TemplateProjectBuilder& withoutCoreLibrary();
    TemplateProjectBuilder& xcodeProjectWriter(XcodeProjectWriter writer);

    // Writes the tree (creating the root when needed) and returns the root path.
    QString build() const;

    Kind kind() const { return m_kind; }
    bool isIOS() const { return m_kind != Kind::android; }
    const QString& root() const { return m_root; }
    QString path(const QString& relative) const;
    const QString& zeqIdValue() const { return m_zeqId; }
    const QString& dlBuildIdValue() const { return m_dlBuildId; }
    const QString& bundleIdValue() const { return m_bundleId; }
    const QString& appNameValue() const { return m_appName; }
    const QString& projectNameValue() const { return m_projectName; }
    // The path of the .xcodeproj bundle the builder writes (iOS).
    QString xcodeprojPath() const;

private:
    void buildIOS() const;
    void buildCocos(bool generation3) const;
    void buildUnity() const;
    void buildAndroid() const;
    void put(const QString& relative, const QByteArray& bytes) const;

    Kind m_kind;
    QString m_root;
    QString m_zeqId = QStringLiteral("5f3c2a1b9e8d7c6b5a4f3e2d");
    QString m_dlBuildId = QStringLiteral("10086");
    QString m_bundleId = QStringLiteral("com.example.puzzlegame");
    QString m_appName = QStringLiteral("消消乐");
    QString m_projectName = QStringLiteral("PuzzleGame");
    std::optional<QString> m_engineVersion;
    GameResources m_gameResources = GameResources::none;
    bool m_xcodeProject = true;
    bool m_coreLibrary = true;
    XcodeProjectWriter m_xcodeProjectWriter;
};

} // namespace corvane::test
