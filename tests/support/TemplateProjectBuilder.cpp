#include "TemplateProjectBuilder.h"

#include "TestSupport.h"

#include <QDir>

namespace corvane::test {

namespace {

QByteArray infoPlist(const QString& bundleId, const QString& appName, const QString& dlBuildId)
{
    return QStringLiteral(R"plist(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleDevelopmentRegion</key>
	<string>en</string>
	<key>CFBundleDisplayName</key>
	<string>%2</string>
	<key>CFBundleExecutable</key>
	<string>$(EXECUTABLE_NAME)</string>
	<key>CFBundleIdentifier</key>
	<string>%1</string>
	<key>CFBundleName</key>
	<string>$(PRODUCT_NAME)</string>
	<key>CFBundlePackageType</key>
	<string>APPL</string>
	<key>CFBundleShortVersionString</key>
	<string>1.0.0</string>
	<key>CFBundleVersion</key>
	<string>1</string>
	<key>DL_Build_ID</key>
	<string>%3</string>
	<key>UIRequiresFullScreen</key>
	<true/>
</dict>
</plist>
)plist")
        .arg(bundleId, appName, dlBuildId)
        .toUtf8();
}

QByteArray productIOS(const QString& zeqId)
{
    return QStringLiteral(R"src(//
//  ProductIOS.mm
//  SDK product configuration
//

#import "ProductIOS.h"
#import <ZEQSDK/ZEQSDK.h>

const char* UMENG_KEY = "%1";
const char* UMENG_CHANNEL = "App Store";

@implementation ProductIOS

+ (void)setup
{
    [ZEQSDK initWithAppKey:[NSString stringWithUTF8String:UMENG_KEY]];
}

@end
)src")
        .arg(zeqId)
        .toUtf8();
}

QByteArray androidManifest(const QString& package, const QString& zeqId, const QString& dlBuildId)
{
    return QStringLiteral(R"xml(<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="%1">

    <uses-permission android:name="android.permission.INTERNET" />

    <application
        android:allowBackup="false"
        android:label="@string/app_name">
        <meta-data
            android:name="UMENG_APPKEY"
            android:value="%2" />
        <meta-data android:name="DL_Build_ID" android:value="%3" />
        <activity android:name="com.example.sdk.GameActivity" android:exported="true">
            <intent-filter>
                <action android:name="android.intent.action.MAIN" />
                <category android:name="android.intent.category.LAUNCHER" />
            </intent-filter>
        </activity>
    </application>
</manifest>
)xml")
        .arg(package, zeqId, dlBuildId)
        .toUtf8();
}

// Bytes as Unity writes them into its asset files: binary fields around the ASCII version.
QByteArray unityGlobalGameManagers(const std::optional<QString>& version)
{
    QByteArray bytes("\x00\x00\x00\x00\x00\x00\x13\x88\x00\x00\x00\x16", 12);
    bytes.append("\xff\xfe\x80\x81\x00\x01", 6);  // not UTF-8 on purpose
    if (version)
        bytes.append(version->toLatin1());
    bytes.append("\x00\x00\x00\x00\xc3\x28\x00", 7);
    bytes.append(QByteArray(64, '\x7f'));
    return bytes;
}

} // namespace

TemplateProjectBuilder::TemplateProjectBuilder(Kind kind, QString root) : m_kind(kind), m_root(std::move(root)) {}

TemplateProjectBuilder& TemplateProjectBuilder::zeqId(const QString& value) { m_zeqId = value; return *this; }
TemplateProjectBuilder& TemplateProjectBuilder::dlBuildId(const QString& value) { m_dlBuildId = value; return *this; }
TemplateProjectBuilder& TemplateProjectBuilder::bundleId(const QString& value) { m_bundleId = value; return *this; }
TemplateProjectBuilder& TemplateProjectBuilder::appName(const QString& value) { m_appName = value; return *this; }
TemplateProjectBuilder& TemplateProjectBuilder::projectName(const QString& value) { m_projectName = value; return *this; }
TemplateProjectBuilder& TemplateProjectBuilder::engineVersion(const QString& value) { m_engineVersion = value; return *this; }
TemplateProjectBuilder& TemplateProjectBuilder::gameResources(GameResources where) { m_gameResources = where; return *this; }
TemplateProjectBuilder& TemplateProjectBuilder::withoutXcodeProject() { m_xcodeProject = false; return *this; }
TemplateProjectBuilder& TemplateProjectBuilder::withoutCoreLibrary() { m_coreLibrary = false; return *this; }

TemplateProjectBuilder& TemplateProjectBuilder::xcodeProjectWriter(XcodeProjectWriter writer)
{
    m_xcodeProjectWriter = std::move(writer);
    return *this;
}

QString TemplateProjectBuilder::path(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

QString TemplateProjectBuilder::xcodeprojPath() const { return path(m_projectName + QStringLiteral(".xcodeproj")); }

void TemplateProjectBuilder::put(const QString& relative, const QByteArray& bytes) const
{
    writeFile(path(relative), bytes);
}

QString TemplateProjectBuilder::build() const
{
    QDir().mkpath(m_root);
    if (m_kind == Kind::android)
        buildAndroid();
    else
        buildIOS();
    return m_root;
}

void TemplateProjectBuilder::buildIOS() const
{
    put(QStringLiteral("ios/ProductIOS.mm"), productIOS(m_zeqId));
    put(QStringLiteral("ios/ProductIOS.h"), "#import <Foundation/Foundation.h>\n\n@interface ProductIOS : NSObject\n+ (void)setup;\n@end\n");
    put(QStringLiteral("Info.plist"), infoPlist(m_bundleId, m_appName, m_dlBuildId));
    if (m_coreLibrary) {
        put(QStringLiteral("ZEQAllLib/ZEQSDK.framework/Headers/ZEQSDK.h"),
            "#import <Foundation/Foundation.h>\n\n@interface ZEQSDK : NSObject\n+ (void)initWithAppKey:(NSString *)key;\n@end\n");
        put(QStringLiteral("ZEQAllLib/ZEQSDK.framework/ZEQSDK"), QByteArray("\xca\xfe\xba\xbe\x00\x00\x00\x02", 8));
        put(QStringLiteral("ZEQAllLib/AdConfig/ad_config.json"), "{\"banner\": true}\n");
    }
    if (m_xcodeProject) {
        QDir().mkpath(xcodeprojPath());
        if (m_xcodeProjectWriter)
            m_xcodeProjectWriter(xcodeprojPath(), *this);
    }
    switch (m_kind) {
    case Kind::iosCocos2: buildCocos(false); break;
    case Kind::iosCocos3: buildCocos(true); break;
    case Kind::iosUnity: buildUnity(); break;
    case Kind::android: break;
    }
    switch (m_gameResources) {
    case GameResources::none: break;
    case GameResources::atRoot: put(QStringLiteral("game_resources/assets/main/index.bin"), QByteArray("\x8a\x13\x00\x42", 4)); break;
    case GameResources::inResources:
        put(QStringLiteral("Resources/game_resources/assets/main/index.bin"), QByteArray("\x8a\x13\x00\x42", 4));
        break;
    }
}

void TemplateProjectBuilder::buildCocos(bool generation3) const
{
    if (generation3) {
        put(QStringLiteral("Classes/Game.cpp"),
            "#include \"Game.h\"\n\nGame::Game(int width, int height) : cc::BaseGame(width, height) {}\n\n"
            "int Game::init() {\n    _windowInfo.title = GAME_NAME;\n    return cc::BaseGame::init();\n}\n");
        put(QStringLiteral("Classes/Game.h"), "#pragma once\n#include \"cocos/cocos.h\"\n\nclass Game : public cc::BaseGame {\npublic:\n    Game(int width, int height);\n    int init() override;\n};\n");
        put(QStringLiteral("CocosLibraries/native/cocos/cocos.h"), "#pragma once\n#include \"base/Macros.h\"\n");
        if (m_engineVersion) {
            put(QStringLiteral("CocosLibraries/native/cocos/cocos-version.h"),
                QStringLiteral("#pragma once\n\n#define COCOS_MAJOR_VERSION 3\n#define COCOS_VERSION_STRING \"%1\"\n").arg(*m_engineVersion).toUtf8());
        }
        put(QStringLiteral("Resources/src/application.js"), "System.register([], function () { return {}; });\n");
    } else {
        put(QStringLiteral("Classes/AppDelegate.cpp"),
            "#include \"AppDelegate.h\"\n\nUSING_NS_CC;\n\nbool AppDelegate::applicationDidFinishLaunching() {\n    return true;\n}\n");
        put(QStringLiteral("Classes/AppDelegate.h"), "#pragma once\n#include \"cocos2d.h\"\n\nclass AppDelegate : private cocos2d::Application {};\n");
        put(QStringLiteral("CocosLibraries/cocos2d/cocos/base/ccConfig.h"),
            "#ifndef __CCCONFIG_H__\n#define __CCCONFIG_H__\n\n#define CC_ENABLE_STACKABLE_ACTIONS 1\n#define CC_USE_PHYSICS 0\n\n#endif\n");
        if (m_engineVersion) {
            put(QStringLiteral("project.json"),
                QStringLiteral("{\n    \"engine_version\": \"%1\",\n    \"has_native\": true\n}\n").arg(*m_engineVersion).toUtf8());
        }
        put(QStringLiteral("Resources/main.js"), "window.boot = function () {};\n");
    }
}

void TemplateProjectBuilder::buildUnity() const
{
    put(QStringLiteral("UnityLibraries/libiPhone-lib.a"), QByteArray("!<arch>\n", 8));
    put(QStringLiteral("Native/Classes/UnityAppController.mm"),
        "#import \"UnityAppController.h\"\n\n@implementation UnityAppController\n@end\n");
    put(QStringLiteral("Native/Classes/Unity/UnityInterface.h"), "#pragma once\n\nvoid UnitySendMessage(const char* obj, const char* method, const char* msg);\n");
    put(QStringLiteral("Native/Classes/main.mm"), "#include \"RegisterFeatures.h\"\n\nint main(int argc, char* argv[]) { return 0; }\n");
    put(QStringLiteral("Data/globalgamemanagers"), unityGlobalGameManagers(m_engineVersion));
    put(QStringLiteral("Data/data.unity3d"), QByteArray("UnityFS\x00\x00\x00\x00\x08", 12));
}

void TemplateProjectBuilder::buildAndroid() const
{
    put(QStringLiteral("AndroidManifest.xml"), androidManifest(m_bundleId, m_zeqId, m_dlBuildId));
    if (m_coreLibrary)
        put(QStringLiteral("libs/SDK-release.aar"), QByteArray("PK\x03\x04\x14\x00\x08\x00", 8));
    put(QStringLiteral("build.gradle"),
        QStringLiteral("plugins {\n    id 'com.android.application'\n}\n\nandroid {\n    namespace \"%1\"\n    compileSdk 34\n\n"
                       "    defaultConfig {\n        applicationId \"%1\"\n        minSdk 21\n        targetSdk 34\n    }\n}\n\n"
                       "dependencies {\n    implementation fileTree(dir: 'libs', include: ['*.aar', '*.jar'])\n}\n")
            .arg(m_bundleId)
            .toUtf8());
    put(QStringLiteral("settings.gradle"), "rootProject.name = 'game'\n");
    put(QStringLiteral("gradle.properties"), "org.gradle.jvmargs=-Xmx2048m\nandroid.useAndroidX=true\n");
    put(QStringLiteral("res/values/strings.xml"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n    <string name=\"app_name\">%1</string>\n</resources>\n")
            .arg(m_appName)
            .toUtf8());
    put(QStringLiteral("src/com/example/sdk/GameActivity.java"), "package com.example.sdk;\n\npublic class GameActivity {}\n");
}

} // namespace corvane::test
