#include "TemplateArchiveBuilder.h"

#include "core/FileOps.h"
#include "core/Settings.h"
#include "support/XcodeFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace corvane::test {

namespace {

QByteArray text(const QString& s) { return s.toUtf8(); }

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    file.write(bytes);
}

void runPacker(const QString& program, const QStringList& arguments, const QString& workingDir)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(-1))
        qFatal("cannot start %s: %s", qPrintable(program), qPrintable(process.errorString()));
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), process.readAll().constData());
}

} // namespace

TemplateArchiveBuilder::TemplateArchiveBuilder(TemplateKind kind, const QString& version)
    : m_kind(kind), m_version(version)
{
    if (kind == TemplateKind::android)
        buildAndroid();
    else
        buildIos();
    refreshIdentity();
}

void TemplateArchiveBuilder::buildIos()
{
    const QString v = m_version;
    auto source = [&](const QString& what) { return text(QStringLiteral("// ") + what + QStringLiteral(" (SDK ") + v + QStringLiteral(")\n")); };

    // SDK core library: sources, a static library, an embedded xcframework, a classic framework
    // whose versions are tied together with relative links, and text resources.
    m_files.insert(QStringLiteral("ZEQAllLib/ZEQSDK.h"), source(QStringLiteral("ZEQSDK interface")));
    m_files.insert(QStringLiteral("ZEQAllLib/ZEQSDK.m"), source(QStringLiteral("ZEQSDK implementation")));
    m_files.insert(QStringLiteral("ZEQAllLib/ZEQNewFeature.h"), source(QStringLiteral("ZEQNewFeature interface")));
    m_files.insert(QStringLiteral("ZEQAllLib/ZEQNewFeature.m"), source(QStringLiteral("ZEQNewFeature implementation")));
    m_files.insert(QStringLiteral("ZEQAllLib/libZEQCore.a"), QByteArray("!<arch>\n") + v.toUtf8() + QByteArray(256, '\x01'));
    m_files.insert(QStringLiteral("ZEQAllLib/ZEQPay.xcframework/Info.plist"),
                   text(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                       "<key>XCFrameworkFormatVersion</key><string>1.0</string></dict></plist>\n")));
    m_files.insert(QStringLiteral("ZEQAllLib/ZEQPay.xcframework/ios-arm64/ZEQPay.framework/ZEQPay"),
                   QByteArray("\xcf\xfa\xed\xfe", 4) + v.toUtf8());
    m_files.insert(QStringLiteral("ZEQAllLib/ZEQPay.xcframework/ios-arm64/ZEQPay.framework/Info.plist"),
                   text(QStringLiteral("<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>ZEQPay</string></dict></plist>\n")));
    m_files.insert(QStringLiteral("ZEQAllLib/ZEQPay.xcframework/ios-arm64/ZEQPay.framework/Headers/ZEQPay.h"),
                   source(QStringLiteral("ZEQPay")));
    m_files.insert(QStringLiteral("ZEQAllLib/ZEQAds.framework/Versions/A/ZEQAds"), QByteArray("\xcf\xfa\xed\xfe", 4) + v.toUtf8());
    m_files.insert(QStringLiteral("ZEQAllLib/ZEQAds.framework/Versions/A/Headers/ZEQAds.h"), source(QStringLiteral("ZEQAds")));
    m_links.insert(QStringLiteral("ZEQAllLib/ZEQAds.framework/Versions/Current"), QStringLiteral("A"));
    m_links.insert(QStringLiteral("ZEQAllLib/ZEQAds.framework/Headers"), QStringLiteral("Versions/Current/Headers"));
    m_links.insert(QStringLiteral("ZEQAllLib/ZEQAds.framework/ZEQAds"), QStringLiteral("Versions/Current/ZEQAds"));
    m_files.insert(QStringLiteral("ZEQAllLib/AppAdsAllLib/ad_units.txt"), text(QStringLiteral("units ") + v + QLatin1Char('\n')));
    m_files.insert(QStringLiteral("ZEQAllLib/.DS_Store"), QByteArray("\0\0\0\1Bud1", 8));

    m_files.insert(QStringLiteral("SupportLib/ZEQSupport.h"), source(QStringLiteral("ZEQSupport interface")));
    m_files.insert(QStringLiteral("SupportLib/ZEQSupport.m"), source(QStringLiteral("ZEQSupport implementation")));
    m_files.insert(QStringLiteral("SupportResource/ZEQSupport.bundle/strings.json"), text(QStringLiteral("{\"version\": \"") + v + QStringLiteral("\"}\n")));
    m_files.insert(QStringLiteral("SupportResource/loading.png"), QByteArray("\x89PNG\r\n\x1a\n", 8) + v.toUtf8());
    m_files.insert(QStringLiteral("Images.xcassets/Contents.json"), text(QStringLiteral("{\"info\":{\"author\":\"xcode\",\"version\":1}}\n")));
    m_files.insert(QStringLiteral("Images.xcassets/AppIcon.appiconset/Contents.json"),
                   text(QStringLiteral("{\"images\":[],\"info\":{\"author\":\"xcode\",\"version\":1}}\n")));
    m_files.insert(QStringLiteral("InfoPlistString/en.lproj/InfoPlist.strings"), text(QStringLiteral("\"NSCameraUsageDescription\" = \"Camera (") + v + QStringLiteral(")\";\n")));
    m_files.insert(QStringLiteral("InfoPlistString/zh-Hans.lproj/InfoPlist.strings"), text(QStringLiteral("\"NSCameraUsageDescription\" = \"相机 (") + v + QStringLiteral(")\";\n")));
    m_files.insert(QStringLiteral("ios/AppController.h"), source(QStringLiteral("AppController interface")));
    m_files.insert(QStringLiteral("ios/AppController.mm"), source(QStringLiteral("AppController implementation")));
    m_files.insert(QStringLiteral("ios/AppConfig.txt"), text(QStringLiteral("sdk_version=") + v + QLatin1Char('\n')));
    m_files.insert(QStringLiteral("AppLovinQualityService/AppLovinQualityService.xcframework/Info.plist"),
                   text(QStringLiteral("<plist version=\"1.0\"><dict/></plist>\n")));
    m_files.insert(QStringLiteral("AppLovinQualityService/AppLovinQualityServiceSetup.rb"), text(QStringLiteral("# setup ") + v + QLatin1Char('\n')));

    // Managed files at the root.
    m_files.insert(QStringLiteral("GameBridge.h"), source(QStringLiteral("GameBridge interface")));
    m_files.insert(QStringLiteral("GameBridge.mm"), source(QStringLiteral("GameBridge implementation")));
    m_files.insert(QStringLiteral("App.entitlements"),
                   text(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                       "<key>com.apple.developer.game-center</key><true/><!-- ") + v + QStringLiteral(" --></dict></plist>\n")));

    // Other template content that the overlay copies.
    m_files.insert(QStringLiteral("PrivacyInfo.xcprivacy"), text(QStringLiteral("<plist version=\"1.0\"><dict/></plist><!-- ") + v + QStringLiteral(" -->\n")));

    // What never reaches a project: the template's own Xcode project (a real one, whose version
    // settings the project update follows: a newer deployment target), build output, hidden files.
    XcodeProjectFixture templateProject(m_kind == TemplateKind::iosUnity ? XcodeProjectFixture::Engine::unity
                                                                         : XcodeProjectFixture::Engine::cocos3);
    templateProject.projectName(QStringLiteral("SDKTemplate")).deploymentTarget(QStringLiteral("15.0"));
    m_files.insert(QStringLiteral("SDKTemplate.xcodeproj/project.pbxproj"), templateProject.pbxproj());
    m_files.insert(QStringLiteral("SDKTemplate.xcodeproj/xcuserdata/dev.xcuserdatad/UserInterfaceState.xcuserstate"), QByteArray("bplist00"));
    m_files.insert(QStringLiteral("build/Release-iphoneos/SDKTemplate.app/Info.plist"), QByteArray("<plist/>\n"));
    m_files.insert(QStringLiteral("Tools/build/cache.o"), QByteArray("\x7f" "ELF", 4));
    m_files.insert(QStringLiteral("Tools/make_icons.sh"), text(QStringLiteral("#!/bin/sh\necho icons ") + v + QLatin1Char('\n')));
    m_files.insert(QStringLiteral(".DS_Store"), QByteArray("\0\0\0\1Bud1", 8));
    m_files.insert(QStringLiteral(".git/HEAD"), QByteArray("ref: refs/heads/main\n"));
    m_files.insert(QStringLiteral("build_actions.json"), QByteArray("[]\n"));

    if (m_kind == TemplateKind::iosCocos) {
        m_files.insert(QStringLiteral("CocosLibraries/libcocos2d.a"), QByteArray("!<arch>\ncocos ") + v.toUtf8());
        // A Cocos 3 template: Classes/Game.cpp is the engine entry, where the decryption hook goes.
        m_files.insert(QStringLiteral("Classes/Game.h"), source(QStringLiteral("Game interface")));
        m_files.insert(QStringLiteral("Classes/Game.cpp"),
                       source(QStringLiteral("Game implementation")) + "#include \"Game.h\"\n\nint Game::init() {\n    return cc::BaseGame::init();\n}\n\nCC_REGISTER_APPLICATION(Game);\n");
        m_files.insert(QStringLiteral("Classes/ZEQCocosBridge.mm"), source(QStringLiteral("ZEQCocosBridge")));
        m_files.insert(QStringLiteral("Resources/main.js"), text(QStringLiteral("// template placeholder main.js ") + v + QLatin1Char('\n')));
        m_files.insert(QStringLiteral("Resources/project.json"), text(QStringLiteral("{\"template\": true}\n")));
    } else {
        m_files.insert(QStringLiteral("UnityLibraries/UnityFramework/UnityFramework.h"), source(QStringLiteral("UnityFramework")));
        m_files.insert(QStringLiteral("UnityLibraries/Libraries/libil2cpp/include/il2cpp-config.h"), source(QStringLiteral("il2cpp")));
        m_files.insert(QStringLiteral("UnityLibraries/ZEQUnityGlue.mm"), source(QStringLiteral("ZEQUnityGlue")));
        m_files.insert(QStringLiteral("Libraries/Plugins/iOS/ZEQUnityBridge.mm"), source(QStringLiteral("ZEQUnityBridge")));
        m_files.insert(QStringLiteral("Libraries/Plugins/iOS/ZEQUnityAds.mm"), source(QStringLiteral("ZEQUnityAds")));
        m_files.insert(QStringLiteral("Libraries/ZEQUnity.bundle/config.json"), text(QStringLiteral("{\"version\": \"") + v + QStringLiteral("\"}\n")));
        m_files.insert(QStringLiteral("Native/NativeConfig.mm"), source(QStringLiteral("template placeholder NativeConfig")));
    }
}

QString TemplateArchiveBuilder::buildGradle() const
{
    QString gradle = QStringLiteral("apply plugin: 'com.android.application'\n\n"
                                    "android {\n"
                                    "    namespace \"com.zeq.template\"\n"
                                    "    compileSdkVersion 34\n"
                                    "    defaultConfig {\n"
                                    "        applicationId \"com.zeq.template\"\n"
                                    "        minSdkVersion 21\n"
                                    "        targetSdkVersion 34\n"
                                    "        versionName \"")
        + m_version + QStringLiteral("\"\n    }\n");
    if (m_gradleMarker)
        gradle += QStringLiteral("    /**android**/\n");
    gradle += QStringLiteral("}\n\n"
                             "dependencies {\n"
                             "    implementation fileTree(dir: 'libs', include: ['*.aar', '*.jar'])\n"
                             "}\n");
    return gradle;
}

void TemplateArchiveBuilder::buildAndroid()
{
    const QString v = m_version;
    m_files.insert(QStringLiteral("build.gradle"), text(buildGradle()));
    m_files.insert(QStringLiteral("settings.gradle"), text(QStringLiteral("include ':app'\n")));
    m_files.insert(QStringLiteral("gradle.properties"), text(QStringLiteral("android.useAndroidX=true\n")));
    m_files.insert(QStringLiteral("gradle/wrapper/gradle-wrapper.properties"),
                   text(QStringLiteral("distributionUrl=gradle-8.10.1-bin.zip\n")));
    m_files.insert(QStringLiteral("assets/67890.json"), text(QStringLiteral("{\"ad\": \"") + v + QStringLiteral("\"}\n")));
    m_files.insert(QStringLiteral("assets/zeq_sdk_config.json"), text(QStringLiteral("{\"sdk\": \"") + v + QStringLiteral("\"}\n")));
    m_files.insert(QStringLiteral("assets/.template_marker"), QByteArray("hidden\n"));
    m_files.insert(QStringLiteral("libs/SDK-release.aar"), QByteArray("PK\x03\x04", 4) + v.toUtf8());
    m_files.insert(QStringLiteral("libs/zeq-extra.jar"), QByteArray("PK\x03\x04", 4) + v.toUtf8());
    m_files.insert(QStringLiteral("libs/arm64-v8a/libgame.so"), QByteArray("\x7f" "ELF template libgame ", 21) + v.toUtf8());
    m_files.insert(QStringLiteral("libs/arm64-v8a/libzeqnew.so"), QByteArray("\x7f" "ELF libzeqnew ", 14) + v.toUtf8());
    m_files.insert(QStringLiteral("libs/armeabi-v7a/libgame.so"), QByteArray("\x7f" "ELF template libgame ", 21) + v.toUtf8());
    m_files.insert(QStringLiteral("res/values/strings.xml"),
                   text(QStringLiteral("<resources>\n    <string name=\"app_name\">Template</string>\n</resources>\n")));
    m_files.insert(QStringLiteral("src/com/zeq/template/MainActivity.java"),
                   text(QStringLiteral("package com.zeq.template;\n// SDK ") + v + QLatin1Char('\n')));
    m_files.insert(QStringLiteral(".gitignore"), QByteArray("build/\n"));
}

void TemplateArchiveBuilder::refreshIdentity()
{
    if (m_kind == TemplateKind::android) {
        m_files.insert(QStringLiteral("AndroidManifest.xml"),
                       text(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                           "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"com.zeq.template\">\n"
                                           "    <application android:label=\"@string/app_name\">\n"
                                           "        <meta-data android:name=\"UMENG_APPKEY\" android:value=\"")
                            + m_gameId
                            + QStringLiteral("\"/>\n        <meta-data android:name=\"DL_Build_ID\" android:value=\"") + m_buildId
                            + QStringLiteral("\"/>\n        <meta-data android:name=\"ZEQ_SDK_VERSION\" android:value=\"") + m_version
                            + QStringLiteral("\"/>\n    </application>\n</manifest>\n")));
        return;
    }
    m_files.insert(QStringLiteral("ios/ProductIOS.mm"),
                   text(QStringLiteral("#import \"ProductIOS.h\"\n\nconst char* UMENG_KEY = \"") + m_gameId
                        + QStringLiteral("\";\n// SDK ") + m_version + QLatin1Char('\n')));
    m_files.insert(QStringLiteral("Info.plist"),
                   text(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                       "<plist version=\"1.0\">\n<dict>\n"
                                       "\t<key>CFBundleIdentifier</key>\n\t<string>$(PRODUCT_BUNDLE_IDENTIFIER)</string>\n"
                                       "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n"
                                       "\t<key>DL_Build_ID</key>\n\t<string>")
                        + m_buildId
                        + QStringLiteral("</string>\n\t<key>ZEQTemplateVersion</key>\n\t<string>") + m_version
                        + QStringLiteral("</string>\n</dict>\n</plist>\n")));
}

TemplateArchiveBuilder& TemplateArchiveBuilder::setIdentity(const QString& gameId, const QString& buildId)
{
    m_gameId = gameId;
    m_buildId = buildId;
    refreshIdentity();
    return *this;
}

TemplateArchiveBuilder& TemplateArchiveBuilder::setTopFolder(const QString& name)
{
    m_topFolder = name;
    return *this;
}

TemplateArchiveBuilder& TemplateArchiveBuilder::setFile(const QString& path, const QByteArray& bytes)
{
    m_links.remove(path);
    m_files.insert(path, bytes);
    return *this;
}

TemplateArchiveBuilder& TemplateArchiveBuilder::setSymlink(const QString& path, const QString& target)
{
    m_files.remove(path);
    m_links.insert(path, target);
    return *this;
}

TemplateArchiveBuilder& TemplateArchiveBuilder::remove(const QString& path)
{
    const QString prefix = path + QLatin1Char('/');
    m_files.removeIf([&](const auto& it) { return it.key() == path || it.key().startsWith(prefix); });
    m_links.removeIf([&](const auto& it) { return it.key() == path || it.key().startsWith(prefix); });
    return *this;
}

TemplateArchiveBuilder& TemplateArchiveBuilder::setGradleMarker(bool present)
{
    m_gradleMarker = present;
    if (m_kind == TemplateKind::android)
        m_files.insert(QStringLiteral("build.gradle"), text(buildGradle()));
    return *this;
}

QStringList TemplateArchiveBuilder::removedManagedRoots() const
{
    if (m_kind == TemplateKind::android)
        return {};
    return {QStringLiteral("KOVSDKCallBack")};
}

QStringList TemplateArchiveBuilder::changedManagedFiles() const
{
    if (m_kind == TemplateKind::android)
        return {QStringLiteral("libs/SDK-release.aar"), QStringLiteral("build.gradle"), QStringLiteral("AndroidManifest.xml")};
    QStringList list = {QStringLiteral("ZEQAllLib/ZEQSDK.h"), QStringLiteral("ZEQAllLib/ZEQSDK.m"),
                        QStringLiteral("ios/AppConfig.txt"),  QStringLiteral("GameBridge.h"),
                        QStringLiteral("GameBridge.mm"),      QStringLiteral("Info.plist"),
                        QStringLiteral("App.entitlements")};
    if (m_kind == TemplateKind::iosCocos)
        list << QStringLiteral("Classes/Game.cpp");
    else
        list << QStringLiteral("Libraries/Plugins/iOS/ZEQUnityBridge.mm");
    return list;
}

QStringList TemplateArchiveBuilder::newSdkPaths() const
{
    if (m_kind == TemplateKind::android)
        return {QStringLiteral("libs/arm64-v8a/libzeqnew.so"), QStringLiteral("assets/67890.json")};
    QStringList list = {QStringLiteral("ZEQAllLib/ZEQNewFeature.h"), QStringLiteral("ZEQAllLib/ZEQNewFeature.m"),
                        QStringLiteral("ZEQAllLib/ZEQPay.xcframework/Info.plist"), QStringLiteral("PrivacyInfo.xcprivacy")};
    if (m_kind == TemplateKind::iosCocos)
        list << QStringLiteral("Classes/ZEQCocosBridge.mm");
    else
        list << QStringLiteral("Libraries/Plugins/iOS/ZEQUnityAds.mm");
    return list;
}

QString TemplateArchiveBuilder::incrementalRoot() const
{
    return m_kind == TemplateKind::iosUnity ? QStringLiteral("Libraries") : QString();
}

QStringList TemplateArchiveBuilder::projectOnlyPaths() const
{
    switch (m_kind) {
    case TemplateKind::iosCocos: return {QStringLiteral("Resources/main.js"), QStringLiteral("Resources/project.json")};
    case TemplateKind::iosUnity: return {QStringLiteral("Native/NativeConfig.mm")};
    case TemplateKind::android: return {};
    }
    return {};
}

QStringList TemplateArchiveBuilder::filteredPaths() const
{
    if (m_kind == TemplateKind::android)
        return {QStringLiteral(".gitignore"), QStringLiteral("assets/.template_marker")};
    return {QStringLiteral("SDKTemplate.xcodeproj/project.pbxproj"),
            QStringLiteral("SDKTemplate.xcodeproj/xcuserdata/dev.xcuserdatad/UserInterfaceState.xcuserstate"),
            QStringLiteral("build/Release-iphoneos/SDKTemplate.app/Info.plist"),
            QStringLiteral("Tools/build/cache.o"),
            QStringLiteral(".DS_Store"),
            QStringLiteral(".git/HEAD"),
            QStringLiteral("build_actions.json")};
}

QStringList TemplateArchiveBuilder::olderGameOnlyPaths() const
{
    switch (m_kind) {
    case TemplateKind::iosCocos: return {QStringLiteral("Classes/GameScene.cpp")};
    case TemplateKind::iosUnity: return {QStringLiteral("Libraries/Plugins/iOS/GameOnlyPlugin.mm")};
    case TemplateKind::android: return {QStringLiteral("libs/arm64-v8a/libgame.so"), QStringLiteral("assets/ad.json")};
    }
    return {};
}

QStringList TemplateArchiveBuilder::writeOlderParts(const QString& projectRoot) const
{
    QMap<QString, QByteArray> parts;
    const QByteArray older("// older SDK template\n");
    if (m_kind == TemplateKind::android) {
        parts.insert(QStringLiteral("libs/arm64-v8a/libgame.so"), QByteArray("\x7f" "ELF the game's own engine", 26));
        parts.insert(QStringLiteral("assets/12345.json"), QByteArray("{\"ad\": \"old\"}\n"));
        parts.insert(QStringLiteral("assets/ad.json"), QByteArray("{\"game\": true}\n"));
        parts.insert(QStringLiteral("libs/SDK-release.aar"), QByteArray("PK\x03\x04 older", 10));
    } else {
        for (const QString& root : removedManagedRoots()) {
            parts.insert(root + QLatin1Char('/') + root + QStringLiteral(".h"), older);
            parts.insert(root + QLatin1Char('/') + root + QStringLiteral(".m"), older);
        }
        for (const QString& path : changedManagedFiles())
            if (path != QLatin1String("Info.plist"))  // the project's own plist carries its identity
                parts.insert(path, older);
        for (const QString& path : olderGameOnlyPaths())
            parts.insert(path, QByteArray("// the game's own code\n"));
    }
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it)
        writeBytes(QDir::cleanPath(projectRoot) + QLatin1Char('/') + it.key(), it.value());
    return parts.keys();
}

QString TemplateArchiveBuilder::writeTree(const QString& dir) const
{
    const QString root = m_topFolder.isEmpty() ? QDir::cleanPath(dir) : QDir::cleanPath(dir) + QLatin1Char('/') + m_topFolder;
    QDir().mkpath(root);
    for (auto it = m_files.constBegin(); it != m_files.constEnd(); ++it)
        writeBytes(root + QLatin1Char('/') + it.key(), it.value());
    for (auto it = m_links.constBegin(); it != m_links.constEnd(); ++it) {
        const QString link = root + QLatin1Char('/') + it.key();
        QDir().mkpath(QFileInfo(link).absolutePath());
        QFile::remove(link);
        if (::symlink(QFile::encodeName(it.value()).constData(), QFile::encodeName(link).constData()) != 0)
            qFatal("cannot create link %s", qPrintable(link));
    }
    return root;
}

ArchiveFormat TemplateArchiveBuilder::formatFor(const QString& archivePath)
{
    return archivePath.toLower().endsWith(QStringLiteral(".zip")) ? ArchiveFormat::zip : ArchiveFormat::tarGz;
}

QString TemplateArchiveBuilder::writeArchive(const QString& archivePath, ArchiveFormat format) const
{
    QTemporaryDir staging;
    if (!staging.isValid())
        qFatal("cannot create a temporary folder");
    writeTree(staging.path());
    const QString target = QFileInfo(archivePath).absoluteFilePath();
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    // With a top folder the archive holds "SDKTemplate/…"; without one, the entries themselves.
    const QStringList members = m_topFolder.isEmpty() ? QStringList{QStringLiteral(".")} : QStringList{m_topFolder};
    const ToolPaths& tools = Settings::current().tools;
    if (format == ArchiveFormat::zip)
        runPacker(tools.path(Tool::zip), QStringList{QStringLiteral("-qry"), target} + members, staging.path());
    else
        runPacker(tools.path(Tool::tar), QStringList{QStringLiteral("-czf"), target, QStringLiteral("-C"), staging.path()} + members,
                  staging.path());
    return target;
}

} // namespace corvane::test
