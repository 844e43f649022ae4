#include "XcodeFixtures.h"

#include "TemplateProjectBuilder.h"
#include "TestSupport.h"

#include "core/ScriptRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace corvane::test {

namespace {

// ---- the old-style property list as Xcode writes project.pbxproj ---------------------------------

struct Val {
    enum Kind { scalar, ref, array, dict } kind = scalar;
    QString text;
    QString comment;
    std::vector<Val> items;
    std::vector<QString> keys;
    std::vector<Val> values;

    static Val s(const QString& text) { Val v; v.text = text; return v; }
    static Val r(const QString& id, const QString& comment = {}) { Val v; v.kind = ref; v.text = id; v.comment = comment; return v; }
    static Val a(std::vector<Val> items = {}) { Val v; v.kind = array; v.items = std::move(items); return v; }
    static Val d() { Val v; v.kind = dict; return v; }
    Val& set(const QString& key, Val value)
    {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) {
                values[i] = std::move(value);
                return *this;
            }
        }
        keys.push_back(key);
        values.push_back(std::move(value));
        return *this;
    }
    Val& set(const QString& key, const QString& text) { return set(key, s(text)); }
};

bool plainCharacter(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.' || u == '/';
}

QString quoted(const QString& text)
{
    bool plain = !text.isEmpty() && !text.startsWith(QStringLiteral("___"));
    for (QChar c : text)
        plain = plain && plainCharacter(c);
    if (plain)
        return text;
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '"': out += QStringLiteral("\\\""); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\U%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

QString annotation(const QString& comment)
{
    return comment.isEmpty() ? QString() : QStringLiteral(" /* ") + comment + QStringLiteral(" */");
}

// Keys of a dictionary in Xcode's order: isa first, then byte order.
std::vector<size_t> keyOrder(const Val& dict)
{
    std::vector<size_t> order(dict.keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const QString& ka = dict.keys[a];
        const QString& kb = dict.keys[b];
        if ((ka == QLatin1String("isa")) != (kb == QLatin1String("isa")))
            return ka == QLatin1String("isa");
        return ka.toUtf8() < kb.toUtf8();
    });
    return order;
}

QString render(const Val& v, int indent, bool oneLine)
{
    switch (v.kind) {
    case Val::scalar: return quoted(v.text);
    case Val::ref: return v.text + annotation(v.comment);
    case Val::array: {
        if (oneLine) {
            QString out = QStringLiteral("(");
            for (const Val& item : v.items)
                out += render(item, indent, true) + QStringLiteral(", ");
            return out + QLatin1Char(')');
        }
        const QString inner(indent + 1, QLatin1Char('\t'));
        QString out = QStringLiteral("(\n");
        for (const Val& item : v.items)
            out += inner + render(item, indent + 1, false) + QStringLiteral(",\n");
        return out + QString(indent, QLatin1Char('\t')) + QLatin1Char(')');
    }
    case Val::dict: {
        if (oneLine) {
            QString out = QStringLiteral("{");
            for (size_t i : keyOrder(v))
                out += quoted(v.keys[i]) + QStringLiteral(" = ") + render(v.values[i], indent, true) + QStringLiteral("; ");
            return out + QLatin1Char('}');
        }
        const QString inner(indent + 1, QLatin1Char('\t'));
        QString out = QStringLiteral("{\n");
        for (size_t i : keyOrder(v))
            out += inner + quoted(v.keys[i]) + QStringLiteral(" = ") + render(v.values[i], indent + 1, false) + QStringLiteral(";\n");
        return out + QString(indent, QLatin1Char('\t')) + QLatin1Char('}');
    }
    }
    return QString();
}

struct Object {
    QString id;
    QString comment;
    Val fields;  // a dictionary with "isa"
    QString isa() const { return fields.values[0].text; }
};

class IdSource {
public:
    QString next() { return QStringLiteral("%1").arg(++m_counter, 8, 16, QLatin1Char('0')).toUpper() + QStringLiteral("2A6B1C9D3E8F4071"); }

private:
    quint32 m_counter = 0x1D6058F0;
};

Val settingValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList) {
        std::vector<Val> items;
        for (const QString& item : value.toStringList())
            items.push_back(Val::s(item));
        return Val::a(std::move(items));
    }
    return Val::s(value.toString());
}

Val settingsDict(const QMap<QString, QVariant>& settings)
{
    Val dict = Val::d();
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        dict.set(it.key(), settingValue(it.value()));
    return dict;
}

QString fileTypeFor(const QString& path, bool folder)
{
    static const std::map<QString, QString> types = {
        {QStringLiteral("m"), QStringLiteral("sourcecode.c.objc")},
        {QStringLiteral("mm"), QStringLiteral("sourcecode.cpp.objcpp")},
        {QStringLiteral("cpp"), QStringLiteral("sourcecode.cpp.cpp")},
        {QStringLiteral("c"), QStringLiteral("sourcecode.c.c")},
        {QStringLiteral("h"), QStringLiteral("sourcecode.c.h")},
        {QStringLiteral("hpp"), QStringLiteral("sourcecode.cpp.h")},
        {QStringLiteral("swift"), QStringLiteral("sourcecode.swift")},
        {QStringLiteral("a"), QStringLiteral("archive.ar")},
        {QStringLiteral("framework"), QStringLiteral("wrapper.framework")},
        {QStringLiteral("xcframework"), QStringLiteral("wrapper.xcframework")},
        {QStringLiteral("bundle"), QStringLiteral("wrapper.plug-in")},
        {QStringLiteral("xcassets"), QStringLiteral("folder.assetcatalog")},
        {QStringLiteral("plist"), QStringLiteral("text.plist.xml")},
        {QStringLiteral("strings"), QStringLiteral("text.plist.strings")},
        {QStringLiteral("storyboard"), QStringLiteral("file.storyboard")},
        {QStringLiteral("xib"), QStringLiteral("file.xib")},
        {QStringLiteral("png"), QStringLiteral("image.png")},
        {QStringLiteral("json"), QStringLiteral("text.json")},
        {QStringLiteral("txt"), QStringLiteral("text")},
        {QStringLiteral("js"), QStringLiteral("sourcecode.javascript")},
        {QStringLiteral("entitlements"), QStringLiteral("text.plist.entitlements")},
    };
    const QString suffix = QFileInfo(path).suffix();
    const auto it = types.find(suffix);
    if (it != types.end())
        return it->second;
    return folder ? QStringLiteral("folder") : QStringLiteral("text");
}

bool isTextSource(const QString& type)
{
    return type.startsWith(QStringLiteral("sourcecode.")) || type == QStringLiteral("text");
}

QString compatibilityVersion(int objectVersion)
{
    if (objectVersion <= 46)
        return QStringLiteral("Xcode 3.2");
    if (objectVersion <= 50)
        return QStringLiteral("Xcode 9.3");
    if (objectVersion <= 54)
        return QStringLiteral("Xcode 13.0");
    return QStringLiteral("Xcode 14.0");
}

QByteArray defaultContent(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const QString suffix = QFileInfo(path).suffix();
    if (suffix == QLatin1String("h") || suffix == QLatin1String("hpp"))
        return QStringLiteral("// %1\n#pragma once\n").arg(name).toUtf8();
    if (suffix == QLatin1String("m") || suffix == QLatin1String("mm") || suffix == QLatin1String("cpp") || suffix == QLatin1String("c"))
        return QStringLiteral("// %1\n#include <stddef.h>\n").arg(name).toUtf8();
    if (suffix == QLatin1String("a"))
        return QByteArray("!<arch>\n", 8);
    if (suffix == QLatin1String("json"))
        return QByteArray("{}\n");
    return QStringLiteral("%1\n").arg(name).toUtf8();
}

QString schemeXml(const QString& xcodeprojName, const QString& targetName, const QString& targetId)
{
    const QString product = targetName + QStringLiteral(".app");
    const QString reference = QStringLiteral(
        "            <BuildableReference\n"
        "               BuildableIdentifier = \"primary\"\n"
        "               BlueprintIdentifier = \"%1\"\n"
        "               BuildableName = \"%2\"\n"
        "               BlueprintName = \"%3\"\n"
        "               ReferencedContainer = \"container:%4\">\n"
        "            </BuildableReference>\n")
        .arg(targetId, product.toHtmlEscaped(), targetName.toHtmlEscaped(), xcodeprojName.toHtmlEscaped());
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Scheme\n"
        "   LastUpgradeVersion = \"1500\"\n"
        "   version = \"1.7\">\n"
        "   <BuildAction\n"
        "      parallelizeBuildables = \"YES\"\n"
        "      buildImplicitDependencies = \"YES\">\n"
        "      <BuildActionEntries>\n"
        "         <BuildActionEntry\n"
        "            buildForTesting = \"YES\"\n"
        "            buildForRunning = \"YES\"\n"
        "            buildForProfiling = \"YES\"\n"
        "            buildForArchiving = \"YES\"\n"
        "            buildForAnalyzing = \"YES\">\n") +
        reference +
        QStringLiteral(
        "         </BuildActionEntry>\n"
        "      </BuildActionEntries>\n"
        "   </BuildAction>\n"
        "   <LaunchAction\n"
        "      buildConfiguration = \"Debug\"\n"
        "      launchStyle = \"0\"\n"
        "      useCustomWorkingDirectory = \"NO\"\n"
        "      debugDocumentVersioning = \"YES\"\n"
        "      allowLocationSimulation = \"YES\">\n"
        "      <BuildableProductRunnable\n"
        "         runnableDebuggingMode = \"0\">\n") +
        reference +
        QStringLiteral(
        "      </BuildableProductRunnable>\n"
        "   </LaunchAction>\n"
        "   <ArchiveAction\n"
        "      buildConfiguration = \"Release\"\n"
        "      revealArchiveInOrganizer = \"YES\">\n"
        "   </ArchiveAction>\n"
        "</Scheme>\n");
}

QMap<QString, QVariant> projectDefaults(const QString& configuration, const QString& deploymentTarget)
{
    const bool debug = configuration == QLatin1String("Debug");
    QMap<QString, QVariant> s{
        {QStringLiteral("ALWAYS_SEARCH_USER_PATHS"), QStringLiteral("NO")},
        {QStringLiteral("CLANG_CXX_LANGUAGE_STANDARD"), QStringLiteral("gnu++17")},
        {QStringLiteral("CLANG_CXX_LIBRARY"), QStringLiteral("libc++")},
        {QStringLiteral("CLANG_ENABLE_MODULES"), QStringLiteral("YES")},
        {QStringLiteral("CLANG_ENABLE_OBJC_ARC"), QStringLiteral("YES")},
        {QStringLiteral("CLANG_WARN_BOOL_CONVERSION"), QStringLiteral("YES")},
        {QStringLiteral("CLANG_WARN_EMPTY_BODY"), QStringLiteral("YES")},
        {QStringLiteral("CODE_SIGN_IDENTITY"), QStringLiteral("iPhone Developer")},
        {QStringLiteral("COPY_PHASE_STRIP"), QStringLiteral("NO")},
        {QStringLiteral("ENABLE_BITCODE"), QStringLiteral("NO")},
        {QStringLiteral("ENABLE_STRICT_OBJC_MSGSEND"), QStringLiteral("YES")},
        {QStringLiteral("GCC_C_LANGUAGE_STANDARD"), QStringLiteral("gnu11")},
        {QStringLiteral("GCC_NO_COMMON_BLOCKS"), QStringLiteral("YES")},
        {QStringLiteral("GCC_WARN_UNUSED_VARIABLE"), QStringLiteral("YES")},
        {QStringLiteral("IPHONEOS_DEPLOYMENT_TARGET"), deploymentTarget},
        {QStringLiteral("SDKROOT"), QStringLiteral("iphoneos")},
    };
    if (debug) {
        s.insert(QStringLiteral("DEBUG_INFORMATION_FORMAT"), QStringLiteral("dwarf"));
        s.insert(QStringLiteral("GCC_OPTIMIZATION_LEVEL"), QStringLiteral("0"));
        s.insert(QStringLiteral("GCC_PREPROCESSOR_DEFINITIONS"), QStringList{QStringLiteral("DEBUG=1"), QStringLiteral("$(inherited)")});
        s.insert(QStringLiteral("ONLY_ACTIVE_ARCH"), QStringLiteral("YES"));
    } else {
        s.insert(QStringLiteral("DEBUG_INFORMATION_FORMAT"), QStringLiteral("dwarf-with-dsym"));
        s.insert(QStringLiteral("VALIDATE_PRODUCT"), QStringLiteral("YES"));
    }
    return s;
}

const QStringList kConfigurations{QStringLiteral("Debug"), QStringLiteral("Release")};

} // namespace

// ---- the fixture -----------------------------------------------------------------------------------

XcodeProjectFixture::XcodeProjectFixture(Engine engine) : m_engine(engine)
{
    m_projectName = engine == Engine::unity ? QStringLiteral("Unity-iPhone") : QStringLiteral("PuzzleGame");
    m_targetName = m_projectName;
    for (const QString& configuration : kConfigurations)
        m_projectSettings.insert(configuration, projectDefaults(configuration, m_deploymentTarget));
    m_app.target = {m_targetName, QString::fromLatin1(applicationType), m_bundleId};
    if (engine == Engine::unity)
        addTarget(QStringLiteral("UnityFramework"), QString::fromLatin1(frameworkType), QStringLiteral("com.unity3d.framework"));
    addEngineFiles();
}

XcodeProjectFixture& XcodeProjectFixture::projectName(const QString& name)
{
    if (m_targetName == m_projectName)
        m_targetName = name;
    m_projectName = name;
    return *this;
}

XcodeProjectFixture& XcodeProjectFixture::targetName(const QString& name) { m_targetName = name; return *this; }
XcodeProjectFixture& XcodeProjectFixture::bundleId(const QString& id) { m_bundleId = id; return *this; }
XcodeProjectFixture& XcodeProjectFixture::displayName(const QString& name) { m_displayName = name; return *this; }
XcodeProjectFixture& XcodeProjectFixture::marketingVersion(const QString& version) { m_marketingVersion = version; return *this; }
XcodeProjectFixture& XcodeProjectFixture::buildNumber(const QString& number) { m_buildNumber = number; return *this; }
XcodeProjectFixture& XcodeProjectFixture::versionsInInfoPlist(bool literal) { m_literalVersions = literal; return *this; }
XcodeProjectFixture& XcodeProjectFixture::swiftVersion(const QString& version) { m_swiftVersion = version; return *this; }
XcodeProjectFixture& XcodeProjectFixture::objectVersion(int version) { m_objectVersion = version; return *this; }
XcodeProjectFixture& XcodeProjectFixture::dlBuildId(const QString& id) { m_dlBuildId = id; return *this; }
XcodeProjectFixture& XcodeProjectFixture::zeqId(const QString& id) { m_zeqId = id; return *this; }

XcodeProjectFixture& XcodeProjectFixture::deploymentTarget(const QString& version)
{
    m_deploymentTarget = version;
    for (auto& settings : m_projectSettings)
        settings.insert(QStringLiteral("IPHONEOS_DEPLOYMENT_TARGET"), version);
    return *this;
}

XcodeProjectFixture& XcodeProjectFixture::sharedScheme(const QString& name)
{
    if (m_defaultScheme) {
        m_defaultScheme = false;
        m_sharedSchemes.clear();
    }
    m_sharedSchemes << name;
    return *this;
}

XcodeProjectFixture& XcodeProjectFixture::userScheme(const QString& user, const QString& name)
{
    m_userSchemes.append({user, name});
    return *this;
}

XcodeProjectFixture& XcodeProjectFixture::noSchemes()
{
    m_defaultScheme = false;
    m_sharedSchemes.clear();
    m_userSchemes.clear();
    return *this;
}

XcodeProjectFixture& XcodeProjectFixture::addTarget(const QString& name, const QString& productType, const QString& bundleId)
{
    TargetData data;
    data.target = {name, productType, bundleId};
    m_extraTargets.append(data);
    return *this;
}

XcodeProjectFixture& XcodeProjectFixture::applicationProductType(const QString& productType)
{
    m_appProductType = productType;
    return *this;
}

XcodeProjectFixture::TargetData& XcodeProjectFixture::targetData(const QString& name)
{
    for (TargetData& data : m_extraTargets) {
        if (data.target.name == name)
            return data;
    }
    return m_app;
}

const XcodeProjectFixture::TargetData& XcodeProjectFixture::targetData(const QString& name) const
{
    return const_cast<XcodeProjectFixture*>(this)->targetData(name);
}

XcodeProjectFixture& XcodeProjectFixture::setting(const QString& key, const QVariant& value, const QString& target,
                                                  const QString& configuration)
{
    TargetData& data = targetData(target);
    for (const QString& name : kConfigurations) {
        if (!configuration.isEmpty() && configuration != name)
            continue;
        if (value.isValid())
            data.settings[name].insert(key, value);
        else
            data.settings[name].insert(key, QVariant());  // an explicit removal of a default
    }
    return *this;
}

XcodeProjectFixture& XcodeProjectFixture::projectSetting(const QString& key, const QVariant& value, const QString& configuration)
{
    for (const QString& name : kConfigurations) {
        if (!configuration.isEmpty() && configuration != name)
            continue;
        if (value.isValid())
            m_projectSettings[name].insert(key, value);
        else
            m_projectSettings[name].remove(key);
    }
    return *this;
}

XcodeProjectFixture& XcodeProjectFixture::addFile(const QString& path, Phase phase, const QByteArray& content, const QString& target)
{
    removeFile(path);
    File file;
    file.path = path;
    file.phase = phase;
    file.target = target;
    file.content = content.isEmpty() ? defaultContent(path) : content;
    m_files.append(file);
    return *this;
}

XcodeProjectFixture& XcodeProjectFixture::addFolder(const QString& path, Phase phase, const QString& target)
{
    removeFile(path);
    File file;
    file.path = path;
    file.phase = phase;
    file.target = target;
    file.folder = true;
    m_files.append(file);
    return *this;
}

XcodeProjectFixture& XcodeProjectFixture::addFramework(const QString& path, bool embed)
{
    addFolder(path, Phase::frameworks);
    m_files.last().embed = embed;
    return *this;
}

XcodeProjectFixture& XcodeProjectFixture::removeFile(const QString& path)
{
    m_files.erase(std::remove_if(m_files.begin(), m_files.end(), [&](const File& f) { return f.path == path; }), m_files.end());
    return *this;
}

QList<XcodeProjectFixture::Target> XcodeProjectFixture::targets() const
{
    QList<Target> result{{m_targetName, m_appProductType, m_bundleId}};
    for (const TargetData& data : m_extraTargets)
        result << data.target;
    return result;
}

void XcodeProjectFixture::addEngineFiles()
{
    using P = Phase;
    // What every publisher template carries.
    addFile(QStringLiteral("ios/ProductIOS.h"), P::none,
            "#import <Foundation/Foundation.h>\n\n@interface ProductIOS : NSObject\n+ (void)setup;\n@end\n");
    addFile(QStringLiteral("ios/ProductIOS.mm"), P::sources);  // content filled in at write time (zeqId)
    addFile(QStringLiteral("ios/AppConfig.txt"), P::resources, "channel=AppStore\n");
    addFile(QStringLiteral("GameBridge.h"), P::none, "#pragma once\n\nvoid GameBridgeStart(void);\n");
    addFile(QStringLiteral("GameBridge.mm"), P::sources, "#import \"GameBridge.h\"\n\nvoid GameBridgeStart(void) {}\n");
    addFile(QStringLiteral("Info.plist"), P::none);  // content at write time
    addFile(QStringLiteral("App.entitlements"), P::none,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict/>\n</plist>\n");
    addFramework(QStringLiteral("ZEQAllLib/ZEQSDK.framework"), false);
    addFile(QStringLiteral("ZEQAllLib/libZEQAds.a"), P::frameworks);
    addFile(QStringLiteral("ZEQAllLib/ZEQAds.h"), P::none);
    addFile(QStringLiteral("ZEQAllLib/AppAdsAllLib/ads_units.txt"), P::resources, "banner=1\n");
    addFile(QStringLiteral("SupportLib/libSupport.a"), P::frameworks);
    addFile(QStringLiteral("SupportLib/SupportKit.h"), P::none);
    addFile(QStringLiteral("KOVSDKCallBack/KOVSDKCallBack.h"), P::none);
    addFile(QStringLiteral("KOVSDKCallBack/KOVSDKCallBack.m"), P::sources);
    addFolder(QStringLiteral("Images.xcassets"), P::resources);
    addFile(QStringLiteral("InfoPlistString/en.lproj/InfoPlist.strings"), P::resources, "\"CFBundleDisplayName\" = \"Puzzle\";\n");
    addFile(QStringLiteral("InfoPlistString/zh-Hans.lproj/InfoPlist.strings"), P::resources,
            "\"CFBundleDisplayName\" = \"消消乐\";\n");

    switch (m_engine) {
    case Engine::cocos3:
        addFile(QStringLiteral("Classes/Game.h"), P::none,
                "#pragma once\n#include \"cocos/cocos.h\"\n\nclass Game : public cc::BaseGame {\npublic:\n    Game() = default;\n"
                "    int init() override;\n};\n");
        addFile(QStringLiteral("Classes/Game.cpp"), P::sources,
                "#include \"Game.h\"\n\n#ifndef GAME_NAME\n#define GAME_NAME \"PuzzleGame\"\n#endif\n\n"
                "int Game::init() {\n    _windowInfo.title = GAME_NAME;\n    return cc::BaseGame::init();\n}\n\n"
                "CC_REGISTER_APPLICATION(Game);\n");
        addFile(QStringLiteral("ios/AppDelegate.mm"), P::sources,
                "#import \"AppDelegate.h\"\n\n@implementation AppDelegate\n@end\n");
        addFile(QStringLiteral("ios/AppDelegate.h"), P::none,
                "#import <UIKit/UIKit.h>\n\n@interface AppDelegate : UIResponder <UIApplicationDelegate>\n@end\n");
        addFile(QStringLiteral("ios/main.m"), P::sources);
        addFile(QStringLiteral("CocosLibraries/native/cocos/cocos-version.h"), P::none,
                "#pragma once\n\n#define COCOS_MAJOR_VERSION 3\n#define COCOS_VERSION_STRING \"3.8.2\"\n");
        addFile(QStringLiteral("CocosLibraries/lib/libcocos_engine.a"), P::frameworks);
        addFolder(QStringLiteral("Resources/data"), P::resources);
        setting(QStringLiteral("HEADER_SEARCH_PATHS"),
                QStringList{QStringLiteral("$(inherited)"), QStringLiteral("$(PROJECT_DIR)/CocosLibraries/native"),
                            QStringLiteral("$(PROJECT_DIR)/CocosLibraries/native/cocos")});
        break;
    case Engine::cocos2:
        addFile(QStringLiteral("Classes/AppDelegate.h"), P::none,
                "#pragma once\n#include \"cocos2d.h\"\n\nclass AppDelegate : private cocos2d::Application {\npublic:\n"
                "    bool applicationDidFinishLaunching() override;\n};\n");
        addFile(QStringLiteral("Classes/AppDelegate.cpp"), P::sources,
                "#include \"AppDelegate.h\"\n#include \"cocos2d.h\"\n\nUSING_NS_CC;\n\n"
                "bool AppDelegate::applicationDidFinishLaunching()\n{\n    auto director = Director::getInstance();\n"
                "    director->setAnimationInterval(1.0f / 60);\n    return true;\n}\n");
        addFile(QStringLiteral("ios/AppController.mm"), P::sources,
                "#import \"AppController.h\"\n\n@implementation AppController\n@end\n");
        addFile(QStringLiteral("ios/AppController.h"), P::none,
                "#import <UIKit/UIKit.h>\n\n@interface AppController : NSObject <UIApplicationDelegate>\n@end\n");
        addFile(QStringLiteral("CocosLibraries/cocos2d/cocos/cocos2d.h"), P::none,
                "#pragma once\n// cocos2d-x 2.4.11 for Cocos Creator\n#define COCOS2D_VERSION 0x00020411\n");
        addFile(QStringLiteral("CocosLibraries/prebuilt/libcocos2d.a"), P::frameworks);
        addFile(QStringLiteral("Resources/main.js"), P::resources, "window.boot = function () {};\n");
        addFolder(QStringLiteral("Resources/res"), P::resources);
        addFolder(QStringLiteral("Resources/src"), P::resources);
        setting(QStringLiteral("HEADER_SEARCH_PATHS"),
                QStringList{QStringLiteral("$(inherited)"), QStringLiteral("$(PROJECT_DIR)/CocosLibraries/cocos2d/cocos")});
        break;
    case Engine::unity: {
        const QString framework = QStringLiteral("UnityFramework");
        addFile(QStringLiteral("Native/Classes/main.mm"), P::sources,
                "#include <UnityFramework/UnityFramework.h>\n\nint main(int argc, char* argv[]) { return 0; }\n");
        addFile(QStringLiteral("Native/Classes/UnityAppController.mm"), P::sources,
                "#import \"UnityAppController.h\"\n\n@implementation UnityAppController\n@end\n", framework);
        addFile(QStringLiteral("Native/Classes/UnityAppController.h"), P::none,
                "#import <UIKit/UIKit.h>\n\n@interface UnityAppController : NSObject\n@end\n", framework);
        addFile(QStringLiteral("UnityLibraries/libiPhone-lib.a"), P::frameworks, {}, framework);
        addFile(QStringLiteral("UnityLibraries/Libraries/libil2cpp/include/il2cpp-config.h"), P::none, {}, framework);
        addFile(QStringLiteral("Libraries/Plugins/iOS/NativeBridge.mm"), P::sources, {}, framework);
        addFolder(QStringLiteral("Data"), P::resources);
        setting(QStringLiteral("HEADER_SEARCH_PATHS"),
                QStringList{QStringLiteral("$(inherited)"), QStringLiteral("\"$(SRCROOT)/Native/Classes\""),
                            QStringLiteral("$(SRCROOT)/UnityLibraries/Libraries/libil2cpp/include")},
                framework);
        setting(QStringLiteral("LIBRARY_SEARCH_PATHS"),
                QStringList{QStringLiteral("$(inherited)"), QStringLiteral("\"$(SRCROOT)/UnityLibraries\"")}, framework);
        setting(QStringLiteral("PRODUCT_NAME"), QStringLiteral("$(TARGET_NAME)"), framework);
        setting(QStringLiteral("SKIP_INSTALL"), QStringLiteral("YES"), framework);
        break;
    }
    }
}

QByteArray XcodeProjectFixture::infoPlist() const
{
    const QString shortVersion = m_literalVersions ? m_marketingVersion : QStringLiteral("$(MARKETING_VERSION)");
    const QString version = m_literalVersions ? m_buildNumber : QStringLiteral("$(CURRENT_PROJECT_VERSION)");
    return QStringLiteral(R"plist(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleDevelopmentRegion</key>
	<string>$(DEVELOPMENT_LANGUAGE)</string>
	<key>CFBundleDisplayName</key>
	<string>%1</string>
	<key>CFBundleExecutable</key>
	<string>$(EXECUTABLE_NAME)</string>
	<key>CFBundleIdentifier</key>
	<string>$(PRODUCT_BUNDLE_IDENTIFIER)</string>
	<key>CFBundleInfoDictionaryVersion</key>
	<string>6.0</string>
	<key>CFBundleName</key>
	<string>$(PRODUCT_NAME)</string>
	<key>CFBundlePackageType</key>
	<string>APPL</string>
	<key>CFBundleShortVersionString</key>
	<string>%2</string>
	<key>CFBundleVersion</key>
	<string>%3</string>
	<key>DL_Build_ID</key>
	<string>%4</string>
	<key>LSRequiresIPhoneOS</key>
	<true/>
	<key>UIRequiresFullScreen</key>
	<true/>
</dict>
</plist>
)plist")
        .arg(m_displayName.toHtmlEscaped(), shortVersion.toHtmlEscaped(), version.toHtmlEscaped(), m_dlBuildId.toHtmlEscaped())
        .toUtf8();
}

QByteArray XcodeProjectFixture::pbxproj() const
{
    IdSource ids;
    std::deque<Object> objects;  // stable addresses: entries are filled after later objects were added
    auto add = [&](const QString& id, const QString& comment, const QString& isa) -> Val& {
        Object object;
        object.id = id;
        object.comment = comment;
        object.fields = Val::d();
        object.fields.set(QStringLiteral("isa"), isa);
        objects.push_back(std::move(object));
        return objects.back().fields;
    };

    const QString projectId = ids.next();
    const QString mainGroupId = ids.next();
    const QString productsGroupId = ids.next();
    const QString frameworksGroupId = ids.next();

    // Targets with their phases and products.
    struct TargetIds {
        Target target;
        QMap<QString, QVariant> debug, release;
        QString id, listId, debugId, releaseId, sourcesId, frameworksId, resourcesId, embedId, productId, productPath;
        std::vector<Val> sources, frameworks, resources, embeds;
    };
    std::vector<TargetIds> targetIds;
    auto targetSettings = [&](const TargetData& data, const Target& target, const QString& configuration) {
        const bool app = &data == &m_app;
        QMap<QString, QVariant> s;
        if (app) {
            s = {
                {QStringLiteral("ASSETCATALOG_COMPILER_APPICON_NAME"), QStringLiteral("AppIcon")},
                {QStringLiteral("CODE_SIGN_ENTITLEMENTS"), QStringLiteral("App.entitlements")},
                {QStringLiteral("CODE_SIGN_STYLE"), QStringLiteral("Automatic")},
                {QStringLiteral("DEVELOPMENT_TEAM"), QString()},
                {QStringLiteral("FRAMEWORK_SEARCH_PATHS"), QStringList{QStringLiteral("$(inherited)"), QStringLiteral("$(PROJECT_DIR)/ZEQAllLib")}},
                {QStringLiteral("INFOPLIST_FILE"), QStringLiteral("Info.plist")},
                {QStringLiteral("LD_RUNPATH_SEARCH_PATHS"), QStringList{QStringLiteral("$(inherited)"), QStringLiteral("@executable_path/Frameworks")}},
                {QStringLiteral("LIBRARY_SEARCH_PATHS"), QStringList{QStringLiteral("$(inherited)"), QStringLiteral("$(PROJECT_DIR)/ZEQAllLib"), QStringLiteral("$(PROJECT_DIR)/SupportLib")}},
                {QStringLiteral("OTHER_LDFLAGS"), QStringList{QStringLiteral("$(inherited)"), QStringLiteral("-ObjC")}},
                {QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER"), m_bundleId},
                {QStringLiteral("PRODUCT_NAME"), QStringLiteral("$(TARGET_NAME)")},
                {QStringLiteral("SWIFT_VERSION"), m_swiftVersion},
                {QStringLiteral("TARGETED_DEVICE_FAMILY"), QStringLiteral("1,2")},
            };
            if (!m_literalVersions) {
                s.insert(QStringLiteral("CURRENT_PROJECT_VERSION"), m_buildNumber);
                s.insert(QStringLiteral("MARKETING_VERSION"), m_marketingVersion);
            }
        } else {
            s = {{QStringLiteral("PRODUCT_NAME"), QStringLiteral("$(TARGET_NAME)")}};
            if (!target.bundleId.isEmpty())
                s.insert(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER"), target.bundleId);
        }
        const auto own = data.settings.value(configuration);
        for (auto it = own.constBegin(); it != own.constEnd(); ++it) {
            if (it.value().isValid())
                s.insert(it.key(), it.value());
            else
                s.remove(it.key());
        }
        return s;
    };
    auto addTargetIds = [&](const TargetData& data, const Target& target) {
        TargetIds t;
        t.target = target;
        t.debug = targetSettings(data, target, QStringLiteral("Debug"));
        t.release = targetSettings(data, target, QStringLiteral("Release"));
        t.id = ids.next();
        t.listId = ids.next();
        t.debugId = ids.next();
        t.releaseId = ids.next();
        t.sourcesId = ids.next();
        t.frameworksId = ids.next();
        t.resourcesId = ids.next();
        t.embedId = ids.next();
        t.productId = ids.next();
        const bool app = target.productType == QLatin1String(applicationType);
        const bool framework = target.productType == QLatin1String(frameworkType);
        t.productPath = target.name + (app ? QStringLiteral(".app") : framework ? QStringLiteral(".framework") : QStringLiteral(".a"));
        targetIds.push_back(t);
    };
    addTargetIds(m_app, Target{m_targetName, m_appProductType, m_bundleId});
    for (const TargetData& data : m_extraTargets)
        addTargetIds(data, data.target);
    auto targetFor = [&](const QString& name) -> TargetIds& {
        for (TargetIds& t : targetIds) {
            if (t.target.name == name)
                return t;
        }
        return targetIds.front();
    };

    // Groups mirroring folders; localized files gathered in variant groups.
    struct GroupNode {
        QString id;
        QString name;   // folder name (path) or variant name
        bool variant = false;
        std::vector<Val> children;
        std::map<QString, QString> childGroups;  // name -> id
    };
    std::map<QString, GroupNode> groups;  // id -> node
    groups[mainGroupId] = GroupNode{mainGroupId, QString(), false, {}, {}};
    auto childGroup = [&](const QString& parentId, const QString& name, bool variant) -> QString {
        GroupNode& parent = groups[parentId];
        const QString key = (variant ? QStringLiteral("variant:") : QString()) + name;
        auto found = parent.childGroups.find(key);
        if (found != parent.childGroups.end())
            return found->second;
        const QString id = ids.next();
        parent.childGroups[key] = id;
        parent.children.push_back(Val::r(id, name));
        groups[id] = GroupNode{id, name, variant, {}, {}};
        return id;
    };

    auto addBuildFile = [&](const QString& fileId, const QString& name, const QString& phase, std::vector<Val>& list,
                            const std::optional<Val>& settings = std::nullopt) {
        const QString id = ids.next();
        const QString comment = name + QStringLiteral(" in ") + phase;
        Val& bf = add(id, comment, QStringLiteral("PBXBuildFile"));
        bf.set(QStringLiteral("fileRef"), Val::r(fileId, name));
        if (settings)
            bf.set(QStringLiteral("settings"), *settings);
        list.push_back(Val::r(id, comment));
    };
    auto embedSettings = [] {
        Val s = Val::d();
        s.set(QStringLiteral("ATTRIBUTES"), Val::a({Val::s(QStringLiteral("CodeSignOnCopy")), Val::s(QStringLiteral("RemoveHeadersOnCopy"))}));
        return s;
    };

    std::map<QString, QString> variantIds;  // variant group id -> its name (for build files once)
    for (const File& file : m_files) {
        const QStringList parts = file.path.split(QLatin1Char('/'));
        QString parent = mainGroupId;
        int lproj = -1;
        for (int i = 0; i + 1 < parts.size(); ++i) {
            if (parts[i].endsWith(QStringLiteral(".lproj")) && i + 2 == parts.size()) {
                lproj = i;
                break;
            }
            parent = childGroup(parent, parts[i], false);
        }
        const QString fileName = parts.last();
        const QString type = fileTypeFor(fileName, file.folder);
        const QString fileId = ids.next();
        QString phaseItemId = fileId;
        QString phaseItemName = fileName;
        Val& ref = add(fileId, lproj >= 0 ? parts[lproj].chopped(6) : fileName, QStringLiteral("PBXFileReference"));
        if (isTextSource(type) && !file.folder)
            ref.set(QStringLiteral("fileEncoding"), QStringLiteral("4"));
        ref.set(QStringLiteral("lastKnownFileType"), type);
        if (lproj >= 0) {
            const QString variant = childGroup(parent, fileName, true);
            const QString language = parts[lproj].chopped(6);
            ref.set(QStringLiteral("name"), language);
            ref.set(QStringLiteral("path"), parts[lproj] + QLatin1Char('/') + fileName);
            groups[variant].children.push_back(Val::r(fileId, language));
            phaseItemId = variant;
            if (variantIds.count(variant))
                phaseItemId.clear();  // the variant group is in the phase once
            variantIds[variant] = fileName;
        } else {
            ref.set(QStringLiteral("path"), fileName);
            groups[parent].children.push_back(Val::r(fileId, fileName));
        }
        ref.set(QStringLiteral("sourceTree"), QStringLiteral("<group>"));

        if (phaseItemId.isEmpty() || file.phase == Phase::none)
            continue;
        TargetIds& target = targetFor(file.target);
        switch (file.phase) {
        case Phase::sources: addBuildFile(phaseItemId, phaseItemName, QStringLiteral("Sources"), target.sources); break;
        case Phase::frameworks: addBuildFile(phaseItemId, phaseItemName, QStringLiteral("Frameworks"), target.frameworks); break;
        case Phase::resources: addBuildFile(phaseItemId, phaseItemName, QStringLiteral("Resources"), target.resources); break;
        case Phase::none: break;
        }
        if (file.embed)
            addBuildFile(phaseItemId, phaseItemName, QStringLiteral("Embed Frameworks"), target.embeds, embedSettings());
    }

    // System frameworks every template links.
    std::vector<Val> frameworkChildren;
    for (const auto& [name, path, type] : {std::tuple{QStringLiteral("UIKit.framework"), QStringLiteral("System/Library/Frameworks/UIKit.framework"), QStringLiteral("wrapper.framework")},
                                           std::tuple{QStringLiteral("libz.tbd"), QStringLiteral("usr/lib/libz.tbd"), QStringLiteral("sourcecode.text-based-dylib-definition")}}) {
        const QString id = ids.next();
        Val& ref = add(id, name, QStringLiteral("PBXFileReference"));
        ref.set(QStringLiteral("lastKnownFileType"), type);
        ref.set(QStringLiteral("name"), name);
        ref.set(QStringLiteral("path"), path);
        ref.set(QStringLiteral("sourceTree"), QStringLiteral("SDKROOT"));
        frameworkChildren.push_back(Val::r(id, name));
        addBuildFile(id, name, QStringLiteral("Frameworks"), targetIds.front().frameworks);
    }

    // Products; the application embeds the frameworks its project builds (as Unity's does).
    std::vector<Val> productChildren;
    for (TargetIds& t : targetIds) {
        Val& ref = add(t.productId, t.productPath, QStringLiteral("PBXFileReference"));
        const bool app = t.target.productType == QLatin1String(applicationType);
        const bool framework = t.target.productType == QLatin1String(frameworkType);
        ref.set(QStringLiteral("explicitFileType"),
                app ? QStringLiteral("wrapper.application") : framework ? QStringLiteral("wrapper.framework") : QStringLiteral("archive.ar"));
        ref.set(QStringLiteral("includeInIndex"), QStringLiteral("0"));
        ref.set(QStringLiteral("path"), t.productPath);
        ref.set(QStringLiteral("sourceTree"), QStringLiteral("BUILT_PRODUCTS_DIR"));
        productChildren.push_back(Val::r(t.productId, t.productPath));
        if (framework && &t != &targetIds.front()) {
            addBuildFile(t.productId, t.productPath, QStringLiteral("Frameworks"), targetIds.front().frameworks);
            addBuildFile(t.productId, t.productPath, QStringLiteral("Embed Frameworks"), targetIds.front().embeds, embedSettings());
        }
    }

    // Group objects.
    for (auto& [id, node] : groups) {
        Val& g = add(id, id == mainGroupId ? QString() : node.name,
                     node.variant ? QStringLiteral("PBXVariantGroup") : QStringLiteral("PBXGroup"));
        std::vector<Val> children = node.children;
        if (id == mainGroupId) {
            children.push_back(Val::r(frameworksGroupId, QStringLiteral("Frameworks")));
            children.push_back(Val::r(productsGroupId, QStringLiteral("Products")));
        }
        g.set(QStringLiteral("children"), Val::a(children));
        if (node.variant)
            g.set(QStringLiteral("name"), node.name);
        else if (id != mainGroupId)
            g.set(QStringLiteral("path"), node.name);
        g.set(QStringLiteral("sourceTree"), QStringLiteral("<group>"));
    }
    {
        Val& g = add(frameworksGroupId, QStringLiteral("Frameworks"), QStringLiteral("PBXGroup"));
        g.set(QStringLiteral("children"), Val::a(frameworkChildren));
        g.set(QStringLiteral("name"), QStringLiteral("Frameworks"));
        g.set(QStringLiteral("sourceTree"), QStringLiteral("<group>"));
        Val& p = add(productsGroupId, QStringLiteral("Products"), QStringLiteral("PBXGroup"));
        p.set(QStringLiteral("children"), Val::a(productChildren));
        p.set(QStringLiteral("name"), QStringLiteral("Products"));
        p.set(QStringLiteral("sourceTree"), QStringLiteral("<group>"));
    }

    // Phases, configurations and targets.
    auto phase = [&](const QString& id, const QString& isa, const QString& comment, const std::vector<Val>& files) -> Val& {
        Val& p = add(id, comment, isa);
        p.set(QStringLiteral("buildActionMask"), QStringLiteral("2147483647"));
        p.set(QStringLiteral("files"), Val::a(files));
        p.set(QStringLiteral("runOnlyForDeploymentPostprocessing"), QStringLiteral("0"));
        return p;
    };
    auto configuration = [&](const QString& id, const QString& name, const QMap<QString, QVariant>& settings) {
        Val& c = add(id, name, QStringLiteral("XCBuildConfiguration"));
        c.set(QStringLiteral("buildSettings"), settingsDict(settings));
        c.set(QStringLiteral("name"), name);
    };
    auto configurationList = [&](const QString& id, const QString& comment, const QString& debugId, const QString& releaseId) {
        Val& l = add(id, comment, QStringLiteral("XCConfigurationList"));
        l.set(QStringLiteral("buildConfigurations"), Val::a({Val::r(debugId, QStringLiteral("Debug")), Val::r(releaseId, QStringLiteral("Release"))}));
        l.set(QStringLiteral("defaultConfigurationIsVisible"), QStringLiteral("0"));
        l.set(QStringLiteral("defaultConfigurationName"), QStringLiteral("Release"));
    };
    std::vector<Val> targetRefs;
    Val targetAttributes = Val::d();
    for (TargetIds& t : targetIds) {
        std::vector<Val> phases{Val::r(t.sourcesId, QStringLiteral("Sources")), Val::r(t.frameworksId, QStringLiteral("Frameworks")),
                                Val::r(t.resourcesId, QStringLiteral("Resources"))};
        phase(t.sourcesId, QStringLiteral("PBXSourcesBuildPhase"), QStringLiteral("Sources"), t.sources);
        phase(t.frameworksId, QStringLiteral("PBXFrameworksBuildPhase"), QStringLiteral("Frameworks"), t.frameworks);
        phase(t.resourcesId, QStringLiteral("PBXResourcesBuildPhase"), QStringLiteral("Resources"), t.resources);
        if (!t.embeds.empty()) {
            Val& e = phase(t.embedId, QStringLiteral("PBXCopyFilesBuildPhase"), QStringLiteral("Embed Frameworks"), t.embeds);
            e.set(QStringLiteral("dstPath"), QString());
            e.set(QStringLiteral("dstSubfolderSpec"), QStringLiteral("10"));
            e.set(QStringLiteral("name"), QStringLiteral("Embed Frameworks"));
            phases.push_back(Val::r(t.embedId, QStringLiteral("Embed Frameworks")));
        }
        configuration(t.debugId, QStringLiteral("Debug"), t.debug);
        configuration(t.releaseId, QStringLiteral("Release"), t.release);
        const QString listComment = QStringLiteral("Build configuration list for PBXNativeTarget \"%1\"").arg(t.target.name);
        configurationList(t.listId, listComment, t.debugId, t.releaseId);
        Val& n = add(t.id, t.target.name, QStringLiteral("PBXNativeTarget"));
        n.set(QStringLiteral("buildConfigurationList"), Val::r(t.listId, listComment));
        n.set(QStringLiteral("buildPhases"), Val::a(phases));
        n.set(QStringLiteral("buildRules"), Val::a());
        n.set(QStringLiteral("dependencies"), Val::a());
        n.set(QStringLiteral("name"), t.target.name);
        n.set(QStringLiteral("productName"), t.target.name);
        n.set(QStringLiteral("productReference"), Val::r(t.productId, t.productPath));
        n.set(QStringLiteral("productType"), t.target.productType);
        targetRefs.push_back(Val::r(t.id, t.target.name));
        Val attributes = Val::d();
        attributes.set(QStringLiteral("CreatedOnToolsVersion"), QStringLiteral("15.0"));
        targetAttributes.set(t.id, attributes);
    }

    const QString projectListId = ids.next();
    const QString projectDebugId = ids.next();
    const QString projectReleaseId = ids.next();
    configuration(projectDebugId, QStringLiteral("Debug"), m_projectSettings.value(QStringLiteral("Debug")));
    configuration(projectReleaseId, QStringLiteral("Release"), m_projectSettings.value(QStringLiteral("Release")));
    const QString projectListComment = QStringLiteral("Build configuration list for PBXProject \"%1\"").arg(m_projectName);
    configurationList(projectListId, projectListComment, projectDebugId, projectReleaseId);

    Val& project = add(projectId, QStringLiteral("Project object"), QStringLiteral("PBXProject"));
    Val attributes = Val::d();
    attributes.set(QStringLiteral("BuildIndependentTargetsInParallel"), QStringLiteral("YES"));
    attributes.set(QStringLiteral("LastUpgradeCheck"), QStringLiteral("1500"));
    attributes.set(QStringLiteral("ORGANIZATIONNAME"), QStringLiteral("Example Studio"));
    attributes.set(QStringLiteral("TargetAttributes"), targetAttributes);
    project.set(QStringLiteral("attributes"), attributes);
    project.set(QStringLiteral("buildConfigurationList"), Val::r(projectListId, projectListComment));
    project.set(QStringLiteral("compatibilityVersion"), compatibilityVersion(m_objectVersion));
    project.set(QStringLiteral("developmentRegion"), QStringLiteral("en"));
    project.set(QStringLiteral("hasScannedForEncodings"), QStringLiteral("0"));
    project.set(QStringLiteral("knownRegions"), Val::a({Val::s(QStringLiteral("en")), Val::s(QStringLiteral("Base")), Val::s(QStringLiteral("zh-Hans"))}));
    project.set(QStringLiteral("mainGroup"), Val::r(mainGroupId));
    project.set(QStringLiteral("productRefGroup"), Val::r(productsGroupId, QStringLiteral("Products")));
    project.set(QStringLiteral("projectDirPath"), QString());
    project.set(QStringLiteral("projectRoot"), QString());
    project.set(QStringLiteral("targets"), Val::a(targetRefs));

    // Sections in isa order, entries by id.
    std::map<QString, std::vector<const Object*>> sections;
    for (const Object& object : objects)
        sections[object.isa()].push_back(&object);
    QString text = QStringLiteral("// !$*UTF8*$!\n{\n\tarchiveVersion = 1;\n\tclasses = {\n\t};\n\tobjectVersion = %1;\n\tobjects = {\n")
                       .arg(m_objectVersion);
    for (auto& [isa, list] : sections) {
        std::sort(list.begin(), list.end(), [](const Object* a, const Object* b) { return a->id < b->id; });
        const bool oneLine = isa == QLatin1String("PBXBuildFile") || isa == QLatin1String("PBXFileReference");
        text += QStringLiteral("\n/* Begin %1 section */\n").arg(isa);
        for (const Object* object : list)
            text += QStringLiteral("\t\t") + object->id + annotation(object->comment) + QStringLiteral(" = ") +
                    render(object->fields, 2, oneLine) + QStringLiteral(";\n");
        text += QStringLiteral("/* End %1 section */\n").arg(isa);
    }
    text += QStringLiteral("\t};\n\trootObject = %1 /* Project object */;\n}\n").arg(projectId);
    return text.toUtf8();
}

void XcodeProjectFixture::writeBundle(const QString& xcodeprojPath) const
{
    writeFile(xcodeprojPath + QStringLiteral("/project.pbxproj"), pbxproj());
    writeFile(xcodeprojPath + QStringLiteral("/project.xcworkspace/contents.xcworkspacedata"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Workspace\n   version = \"1.0\">\n   <FileRef\n"
              "      location = \"self:\">\n   </FileRef>\n</Workspace>\n");
    const QStringList shared = m_defaultScheme ? QStringList{m_targetName} : m_sharedSchemes;
    for (const QString& scheme : shared)
        writeScheme(xcodeprojPath + QStringLiteral("/xcshareddata/xcschemes/") + scheme + QStringLiteral(".xcscheme"),
                    xcodeprojName(), m_targetName);
    QMap<QString, QStringList> byUser;
    for (const auto& [user, scheme] : m_userSchemes)
        byUser[user] << scheme;
    for (auto it = byUser.constBegin(); it != byUser.constEnd(); ++it) {
        const QString folder = xcodeprojPath + QStringLiteral("/xcuserdata/") + it.key() + QStringLiteral(".xcuserdatad/xcschemes/");
        QString management = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n\t<key>SchemeUserState</key>\n\t<dict>\n");
        int order = 0;
        for (const QString& scheme : it.value()) {
            writeScheme(folder + scheme + QStringLiteral(".xcscheme"), xcodeprojName(), m_targetName);
            management += QStringLiteral("\t\t<key>%1.xcscheme_^#shared#^_</key>\n\t\t<dict>\n\t\t\t<key>orderHint</key>\n"
                                         "\t\t\t<integer>%2</integer>\n\t\t</dict>\n")
                              .arg(scheme.toHtmlEscaped())
                              .arg(order++);
        }
        management += QStringLiteral("\t</dict>\n</dict>\n</plist>\n");
        writeFile(folder + QStringLiteral("xcschememanagement.plist"), management.toUtf8());
    }
}

QString XcodeProjectFixture::write(const QString& root, bool keepExisting) const
{
    QDir().mkpath(root);
    for (const File& file : m_files) {
        const QString path = root + QLatin1Char('/') + file.path;
        if (keepExisting && QFileInfo::exists(path))
            continue;
        if (file.path == QLatin1String("Info.plist")) {
            writeFile(path, infoPlist());
        } else if (file.path == QLatin1String("ios/ProductIOS.mm")) {
            writeFile(path, QStringLiteral("#import \"ProductIOS.h\"\n\nconst char* UMENG_KEY = \"%1\";\nconst char* UMENG_CHANNEL = \"App Store\";\n\n"
                                           "@implementation ProductIOS\n+ (void)setup {}\n@end\n")
                                .arg(m_zeqId)
                                .toUtf8());
        } else if (file.folder) {
            const QString name = QFileInfo(file.path).fileName();
            if (name.endsWith(QStringLiteral(".xcassets")))
                writeFile(path + QStringLiteral("/Contents.json"), "{\n  \"info\" : {\n    \"author\" : \"xcode\",\n    \"version\" : 1\n  }\n}\n");
            else if (name.endsWith(QStringLiteral(".framework")))
                writeFile(path + QStringLiteral("/") + QFileInfo(name).completeBaseName(), QByteArray("\xca\xfe\xba\xbe\x00\x00\x00\x02", 8));
            else
                writeFile(path + QStringLiteral("/placeholder.txt"), name.toUtf8() + "\n");
        } else {
            writeFile(path, file.content);
        }
    }
    const QString xcodeproj = root + QLatin1Char('/') + xcodeprojName();
    writeBundle(xcodeproj);
    return xcodeproj;
}

std::function<void(const QString&, const TemplateProjectBuilder&)>
XcodeProjectFixture::projectWriter(std::function<void(XcodeProjectFixture&)> customize)
{
    return [customize](const QString& xcodeprojPath, const TemplateProjectBuilder& builder) {
        Engine engine = Engine::cocos3;
        if (builder.kind() == TemplateProjectBuilder::Kind::iosCocos2)
            engine = Engine::cocos2;
        else if (builder.kind() == TemplateProjectBuilder::Kind::iosUnity)
            engine = Engine::unity;
        XcodeProjectFixture fixture(engine);
        fixture.projectName(QFileInfo(xcodeprojPath).completeBaseName())
            .bundleId(builder.bundleIdValue())
            .displayName(builder.appNameValue())
            .zeqId(builder.zeqIdValue())
            .dlBuildId(builder.dlBuildIdValue());
        if (customize)
            customize(fixture);
        fixture.write(QFileInfo(xcodeprojPath).path(), true);
    };
}

void writeScheme(const QString& schemePath, const QString& xcodeprojName, const QString& targetName, const QString& targetId)
{
    writeFile(schemePath, schemeXml(xcodeprojName, targetName, targetId).toUtf8());
}

} // namespace corvane::test

// ---- reading a project back ------------------------------------------------------------------------

namespace corvane::test {

namespace {

const char* kSnapshotProgram = R"ruby(
require 'json'
require 'xcodeproj'

project = Xcodeproj::Project.open(ARGV[0])
root = File.expand_path(File.dirname(ARGV[0]))

path_of = lambda do |object|
  next '<none>' if object.nil?
  next "variant:#{object.name}" if object.isa == 'PBXVariantGroup'
  path = begin
    object.real_path.to_s
  rescue StandardError
    "<#{object.source_tree}>/#{object.path}"
  end
  if path.start_with?('/') && !path.include?('$')
    path = File.expand_path(path)
    path.start_with?("#{root}/") ? path[(root.length + 1)..] : path
  else
    "<#{object.source_tree}>/#{object.path}"
  end
end

out = {
  'objectVersion' => project.object_version.to_s,
  'attributes' => project.root_object.attributes,
  'targets' => [],
  'references' => [],
  'projectSettings' => {}
}
project.targets.each do |target|
  entry = {
    'name' => target.name,
    'uuid' => target.uuid,
    'productType' => target.respond_to?(:product_type) ? target.product_type.to_s : '',
    'phases' => [],
    'settings' => {}
  }
  target.build_phases.each do |phase|
    entry['phases'] << {
      'isa' => phase.isa,
      'name' => (phase.respond_to?(:name) ? phase.name : nil).to_s,
      'dstSubfolderSpec' => (phase.respond_to?(:dst_subfolder_spec) ? phase.dst_subfolder_spec : nil).to_s,
      'files' => phase.files.map do |bf|
        { 'path' => path_of.call(bf.file_ref), 'attributes' => ((bf.settings || {})['ATTRIBUTES'] || []) }
      end
    }
  end
  target.build_configurations.each { |c| entry['settings'][c.name] = c.build_settings }
  out['targets'] << entry
end
project.files.each do |ref|
  out['references'] << { 'path' => path_of.call(ref), 'type' => ref.last_known_file_type.to_s,
                         'sourceTree' => ref.source_tree.to_s }
end
project.build_configurations.each { |c| out['projectSettings'][c.name] = c.build_settings }
print JSON.generate(out)
)ruby";

} // namespace

QStringList XcodeProjectSnapshot::Phase::paths() const
{
    QStringList result;
    for (const BuildFile& file : files)
        result << file.path;
    return result;
}

QList<const XcodeProjectSnapshot::Phase*> XcodeProjectSnapshot::Target::phasesOf(const QString& isa) const
{
    QList<const Phase*> result;
    for (const Phase& phase : phases) {
        if (phase.isa == isa)
            result << &phase;
    }
    return result;
}

QStringList XcodeProjectSnapshot::Target::phasePaths(const QString& isa) const
{
    QStringList result;
    for (const Phase* phase : phasesOf(isa))
        result << phase->paths();
    return result;
}

const XcodeProjectSnapshot::Target* XcodeProjectSnapshot::target(const QString& name) const
{
    for (const Target& t : targets) {
        if (t.name == name)
            return &t;
    }
    return nullptr;
}

QStringList XcodeProjectSnapshot::referencePaths() const
{
    QStringList result;
    for (const Reference& ref : references)
        result << ref.path;
    return result;
}

const XcodeProjectSnapshot::Reference* XcodeProjectSnapshot::reference(const QString& path) const
{
    for (const Reference& ref : references) {
        if (ref.path == path)
            return &ref;
    }
    return nullptr;
}

XcodeProjectSnapshot readXcodeProject(const QString& xcodeprojPath)
{
    QProcess process;
    process.setProgram(ScriptRunner::resolveRuby());
    process.setArguments({QStringLiteral("-e"), QString::fromUtf8(kSnapshotProgram), xcodeprojPath});
    process.setProcessEnvironment(ScriptRunner::childEnvironment(ScriptExecutable::ruby));
    process.start();
    process.waitForFinished(-1);
    const QByteArray out = process.readAllStandardOutput();
    XcodeProjectSnapshot snapshot;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "reading " << xcodeprojPath.toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
        return snapshot;
    }
    QJsonParseError error{};
    const QJsonObject root = QJsonDocument::fromJson(out, &error).object();
    if (error.error != QJsonParseError::NoError) {
        ADD_FAILURE() << "snapshot is not JSON: " << error.errorString().toStdString();
        return snapshot;
    }
    snapshot.objectVersion = root.value(QStringLiteral("objectVersion")).toString();
    snapshot.attributes = root.value(QStringLiteral("attributes")).toObject();
    for (const QJsonValue& t : root.value(QStringLiteral("targets")).toArray()) {
        const QJsonObject to = t.toObject();
        XcodeProjectSnapshot::Target target;
        target.name = to.value(QStringLiteral("name")).toString();
        target.uuid = to.value(QStringLiteral("uuid")).toString();
        target.productType = to.value(QStringLiteral("productType")).toString();
        for (const QJsonValue& p : to.value(QStringLiteral("phases")).toArray()) {
            const QJsonObject po = p.toObject();
            XcodeProjectSnapshot::Phase phase;
            phase.isa = po.value(QStringLiteral("isa")).toString();
            phase.name = po.value(QStringLiteral("name")).toString();
            phase.dstSubfolderSpec = po.value(QStringLiteral("dstSubfolderSpec")).toString();
            for (const QJsonValue& f : po.value(QStringLiteral("files")).toArray()) {
                XcodeProjectSnapshot::BuildFile file;
                file.path = f.toObject().value(QStringLiteral("path")).toString();
                for (const QJsonValue& a : f.toObject().value(QStringLiteral("attributes")).toArray())
                    file.attributes << a.toString();
                phase.files << file;
            }
            target.phases << phase;
        }
        const QJsonObject settings = to.value(QStringLiteral("settings")).toObject();
        for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
            target.settings.insert(it.key(), it.value().toObject());
        snapshot.targets << target;
    }
    for (const QJsonValue& r : root.value(QStringLiteral("references")).toArray()) {
        const QJsonObject ro = r.toObject();
        snapshot.references << XcodeProjectSnapshot::Reference{ro.value(QStringLiteral("path")).toString(),
                                                               ro.value(QStringLiteral("type")).toString(),
                                                               ro.value(QStringLiteral("sourceTree")).toString()};
    }
    const QJsonObject projectSettings = root.value(QStringLiteral("projectSettings")).toObject();
    for (auto it = projectSettings.constBegin(); it != projectSettings.constEnd(); ++it)
        snapshot.projectSettings.insert(it.key(), it.value().toObject());
    return snapshot;
}

} // namespace corvane::test
