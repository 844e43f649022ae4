#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace corvane::test {

class TemplateProjectBuilder;

// Generates realistic iOS SDK template projects (Cocos 2.x, Cocos 3.x, Unity): the files on disk
// and a `.xcodeproj` bundle in the form Xcode writes it (objectVersion, isa sections sorted by id,
// one-line build files and file references, ` /* name */ ` annotations, Xcode's quoting), with
// shared and per-user schemes, a workspace stub and an Info.plist.
//
// Every file the fixture lists is written to disk and referenced under groups that mirror its
// folders; files inside `<lang>.lproj` folders are gathered into a variant group, as Xcode does
// for localized resources. Ids are deterministic, so two fixtures with the same settings are
// byte-identical.
//
//     TempDir dir;
//     XcodeProjectFixture fixture(XcodeProjectFixture::Engine::cocos3);
//     fixture.bundleId("com.example.game").userScheme("dev", "PuzzleGame-Debug");
//     const QString xcodeproj = fixture.write(dir.path());   // dir/PuzzleGame.xcodeproj
class XcodeProjectFixture {
public:
    enum class Engine { cocos2, cocos3, unity };
    // Where a file goes in its target; `none` is a plain reference (headers, plists, entitlements).
    enum class Phase { none, sources, frameworks, resources };

    struct File {
        QString path;        // relative to the project root, "/"-separated
        Phase phase = Phase::none;
        QString target;      // empty: the application target
        bool folder = false; // a folder on disk (folder reference, bundle, framework, asset catalog)
        bool embed = false;  // also in the application's "Embed Frameworks" phase
        QByteArray content;  // file content; a folder gets one placeholder file inside
    };

    struct Target {
        QString name;
        QString productType;   // e.g. "com.apple.product-type.application"
        QString bundleId;
    };

    static constexpr const char* applicationType = "com.apple.product-type.application";
    static constexpr const char* frameworkType = "com.apple.product-type.framework";

    explicit XcodeProjectFixture(Engine engine);

    // Identity. The project bundle is <projectName>.xcodeproj; the application target has the
    // same name unless targetName() says otherwise. Unity defaults to "Unity-iPhone".
    XcodeProjectFixture& projectName(const QString& name);
    XcodeProjectFixture& targetName(const QString& name);
    XcodeProjectFixture& bundleId(const QString& id);          // PRODUCT_BUNDLE_IDENTIFIER of the app
    XcodeProjectFixture& displayName(const QString& name);     // CFBundleDisplayName in Info.plist
    XcodeProjectFixture& marketingVersion(const QString& version);
    XcodeProjectFixture& buildNumber(const QString& number);
    // false (default): MARKETING_VERSION / CURRENT_PROJECT_VERSION build settings, and
    // $(MARKETING_VERSION) / $(CURRENT_PROJECT_VERSION) in Info.plist. true: literal values in
    // Info.plist and no version build settings (older templates).
    XcodeProjectFixture& versionsInInfoPlist(bool literal);
    XcodeProjectFixture& deploymentTarget(const QString& version);   // IPHONEOS_DEPLOYMENT_TARGET
    XcodeProjectFixture& swiftVersion(const QString& version);       // SWIFT_VERSION of the app
    XcodeProjectFixture& objectVersion(int version);                 // 46, 50, 54 (default), 56, ...
    XcodeProjectFixture& dlBuildId(const QString& id);
    XcodeProjectFixture& zeqId(const QString& id);

    // Schemes. By default there is one shared scheme named like the application target; the
    // first call of sharedScheme() replaces that default.
    XcodeProjectFixture& sharedScheme(const QString& name);
    XcodeProjectFixture& userScheme(const QString& user, const QString& name);
    XcodeProjectFixture& noSchemes();

    // Targets and settings. addTarget() adds a native target with its own configurations;
    // applicationProductType() changes the product type of the application target (e.g. to make
    // a project without any application target). setting() sets a target build setting (a
    // QString or a QStringList) in every configuration or in one; an invalid QVariant removes it.
    XcodeProjectFixture& addTarget(const QString& name, const QString& productType, const QString& bundleId = {});
    XcodeProjectFixture& applicationProductType(const QString& productType);
    XcodeProjectFixture& setting(const QString& key, const QVariant& value, const QString& target = {},
                                 const QString& configuration = {});
    XcodeProjectFixture& projectSetting(const QString& key, const QVariant& value, const QString& configuration = {});

    // Files. A file is written with `content` (a short text made from its name when empty); a
    // folder is created with one placeholder file inside.
    XcodeProjectFixture& addFile(const QString& path, Phase phase, const QByteArray& content = {},
                                 const QString& target = {});
    XcodeProjectFixture& addFolder(const QString& path, Phase phase, const QString& target = {});
    XcodeProjectFixture& addFramework(const QString& path, bool embed);
    // Forget a listed file (it is then neither written nor referenced).
    XcodeProjectFixture& removeFile(const QString& path);

    // Writes the files, Info.plist, the .xcodeproj bundle and the schemes under `root` (created
    // when missing) and returns the .xcodeproj path. With `keepExisting`, files already on disk
    // are left as they are (the project still references them).
    QString write(const QString& root, bool keepExisting = false) const;

    // A writer for TemplateProjectBuilder::xcodeProjectWriter: the builder's tree gets a real
    // project of the builder's engine whose names, bundle id, display name and ids follow the
    // builder. Files the builder writes keep the builder's content; the project's other files
    // are added. `customize` may change the fixture before it is written.
    //
    //     TemplateProjectBuilder::iosCocos3(dir.path())
    //         .xcodeProjectWriter(XcodeProjectFixture::projectWriter()).build();
    static std::function<void(const QString&, const TemplateProjectBuilder&)>
    projectWriter(std::function<void(XcodeProjectFixture&)> customize = {});
    // Only the bundle (project.pbxproj, workspace stub, schemes) into `xcodeprojPath`.
    void writeBundle(const QString& xcodeprojPath) const;

    QByteArray pbxproj() const;
    QByteArray infoPlist() const;

    Engine engine() const { return m_engine; }
    QString xcodeprojName() const { return m_projectName + QStringLiteral(".xcodeproj"); }
    const QString& appTargetName() const { return m_targetName; }
    const QString& bundleIdValue() const { return m_bundleId; }
    const QString& displayNameValue() const { return m_displayName; }
    const QString& marketingVersionValue() const { return m_marketingVersion; }
    const QString& buildNumberValue() const { return m_buildNumber; }
    const QList<File>& files() const { return m_files; }
    QList<Target> targets() const;

private:
    struct TargetData {
        Target target;
        QMap<QString, QMap<QString, QVariant>> settings;  // configuration -> key -> value
    };
    TargetData& targetData(const QString& name);
    const TargetData& targetData(const QString& name) const;
    void addEngineFiles();

    Engine m_engine;
    QString m_projectName;
    QString m_targetName;
    QString m_bundleId = QStringLiteral("com.example.puzzlegame");
    QString m_displayName = QStringLiteral("消消乐");
    QString m_marketingVersion = QStringLiteral("1.0.0");
    QString m_buildNumber = QStringLiteral("1");
    QString m_deploymentTarget = QStringLiteral("12.0");
    QString m_swiftVersion = QStringLiteral("5.0");
    QString m_dlBuildId = QStringLiteral("10086");
    QString m_zeqId = QStringLiteral("5f3c2a1b9e8d7c6b5a4f3e2d");
    bool m_literalVersions = false;
    int m_objectVersion = 54;
    bool m_defaultScheme = true;
    QStringList m_sharedSchemes;
    QList<QPair<QString, QString>> m_userSchemes;  // user, scheme
    QString m_appProductType = QString::fromLatin1(applicationType);
    QList<TargetData> m_extraTargets;
    TargetData m_app;
    QMap<QString, QMap<QString, QVariant>> m_projectSettings;
    QList<File> m_files;
};

// A project as the Ruby layer (or the real gem) reads it back: what tests check after a script.
// Paths are the references' real paths relative to the folder holding the .xcodeproj (absolute
// when outside it, "<SDKROOT>/..." style text for build-time trees); a build file whose item is a
// variant group reads "variant:<name>", one without a file "<none>".
struct XcodeProjectSnapshot {
    struct BuildFile {
        QString path;
        QStringList attributes;   // settings ATTRIBUTES
    };
    struct Phase {
        QString isa;              // PBXSourcesBuildPhase, PBXFrameworksBuildPhase, ...
        QString name;             // copy-files phases: "Embed Frameworks"
        QString dstSubfolderSpec; // copy-files phases
        QList<BuildFile> files;
        QStringList paths() const;
    };
    struct Target {
        QString name;
        QString uuid;
        QString productType;
        QList<Phase> phases;
        QMap<QString, QJsonObject> settings;   // configuration name -> own build settings
        // Paths of the build files of the phases with this isa (all of them, in order).
        QStringList phasePaths(const QString& isa) const;
        QList<const Phase*> phasesOf(const QString& isa) const;
    };
    struct Reference {
        QString path;
        QString type;             // lastKnownFileType
        QString sourceTree;
    };

    QString objectVersion;
    QList<Target> targets;
    QList<Reference> references;
    QMap<QString, QJsonObject> projectSettings;
    QJsonObject attributes;       // the PBXProject attributes (TargetAttributes, ...)

    const Target* target(const QString& name) const;
    QStringList referencePaths() const;
    const Reference* reference(const QString& path) const;
};

// Reads a project through Ruby with `require 'xcodeproj'` (our layer on the load path when the
// gem is missing). Fails the calling test (and returns an empty snapshot) when Ruby fails.
XcodeProjectSnapshot readXcodeProject(const QString& xcodeprojPath);

// Writes an xcscheme file that builds `targetName` of `xcodeprojPath` (any target id works for
// the readers; Xcode repairs it on open).
void writeScheme(const QString& schemePath, const QString& xcodeprojName, const QString& targetName,
                 const QString& targetId = QStringLiteral("000000000000000000000000"));

} // namespace corvane::test
