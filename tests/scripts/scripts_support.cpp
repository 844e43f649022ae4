/*
 * Gives the script tests their shared set-up and run helpers. runScript runs a named Ruby script
 * through ScriptRunner, catching its DomainError and collecting the plain log lines the tests
 * compare. editProject wraps caller-supplied Ruby in an open/save pair to bend a fixture before a
 * test runs. copyCorpusProject copies a stored real project into a temporary root as a bundle that
 * a script can open. writePolicy and writeActions write the JSON inputs that other scripts read.
 * Problems are reported with gtest's non-fatal ADD_FAILURE or an empty result, so the calling test
 * decides whether to stop.
 */
#include "scripts_support.h"

#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace corvane::test {

// ScriptRunner::run reports a failed script by throwing DomainError; its code and description
// become status and error. On success the status keeps the default that ScriptRun gives it.
ScriptRun runScript(const QString& name, const QStringList& arguments)
{
    Logger logger;
    ScriptRun run;
    try {
        ScriptRunner::run(ScriptExecutable::ruby, Settings::current().scriptPath(name), arguments, &logger,
                          QStringLiteral("TEST"), true);
    } catch (const DomainError& error) {
        run.status = error.code();
        run.error = error.description();
    }
    logger.sync();
    // Only entries at LogLevel::null become lines; tests compare these directly with the script's
    // expected output, such as the single missing-ios-folder line.
    for (const LogEntry& entry : logger.logs()) {
        if (entry.level == LogLevel::null)
            run.lines << entry.message;
    }
    return run;
}

// The caller's code runs between Project.open and project.save with the variable project in scope.
// The path travels as ARGV[0], so it is never spliced into the Ruby source.
void editProject(const QString& xcodeprojPath, const QString& rubyCode)
{
    QProcess process;
    process.setProgram(ScriptRunner::resolveRuby());
    process.setArguments({QStringLiteral("-e"),
                          QStringLiteral("require 'xcodeproj'\nproject = Xcodeproj::Project.open(ARGV[0])\n") + rubyCode +
                              QStringLiteral("\nproject.save\n"),
                          xcodeprojPath});
    // The edit runs with the same child environment ScriptRunner gives scripts, so it loads the
    // same xcodeproj code the scripts do.
    process.setProcessEnvironment(ScriptRunner::childEnvironment(ScriptExecutable::ruby));
    // Merged channels let one readAll show stderr as well as stdout when the edit fails.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    // waitForFinished(-1) has no time limit; a crash or a non-zero exit only adds a non-fatal
    // failure, so the calling test goes on.
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << "editing the project failed: " << process.readAll().toStdString();
}

QString copyCorpusProject(const QString& shortName, const QString& root)
{
    // Maps each corpus folder name to the bundle name the copy gets; a name missing from this map
    // is treated like a missing corpus.
    static const QMap<QString, QString> bundles{
        {QStringLiteral("unity-2021.3"), QStringLiteral("Unity-iPhone")},
        {QStringLiteral("unity-2022.3"), QStringLiteral("Unity-iPhone")},
        {QStringLiteral("unity-6000.1"), QStringLiteral("Unity-iPhone")},
        {QStringLiteral("cocos2dx-3.0-hellocpp"), QStringLiteral("HelloCpp")},
        {QStringLiteral("cocos-creator-3.8"), QStringLiteral("CocosCreatorDemo")},
        {QStringLiteral("xcode8-objv46-helloworld"), QStringLiteral("HelloWorld")},
        {QStringLiteral("xcode15-objv56-backyard-birds"), QStringLiteral("Backyard Birds")},
        {QStringLiteral("xcode26-objv77-ecs"), QStringLiteral("ECS")},
    };
    const QString source = xcodeCorpusDir() + QStringLiteral("/") + shortName;
    // The corpus keeps project.pbxproj at its top level and its shared schemes under
    // <bundle>.xcodeproj/xcshareddata/xcschemes.
    if (!QFileInfo::exists(source + QStringLiteral("/project.pbxproj")) || !bundles.contains(shortName)) {
        ADD_FAILURE() << "corpus project missing: " << source.toStdString();
        return QString();
    }
    const QString bundleName = bundles.value(shortName) + QStringLiteral(".xcodeproj");
    // For example unity-2021.3 becomes <root>/Unity-iPhone.xcodeproj, holding project.pbxproj and
    // each shared scheme file; nothing else from the corpus is copied.
    const QString target = root + QLatin1Char('/') + bundleName;
    writeFile(target + QStringLiteral("/project.pbxproj"), readFile(source + QStringLiteral("/project.pbxproj")));
    const QString schemes = source + QLatin1Char('/') + bundleName + QStringLiteral("/xcshareddata/xcschemes");
    // If the corpus has no schemes folder the iterator yields nothing and only project.pbxproj is
    // copied.
    QDirIterator it(schemes, QDir::Files);
    while (it.hasNext()) {
        it.next();
        writeFile(target + QStringLiteral("/xcshareddata/xcschemes/") + it.fileName(), readFile(it.filePath()));
    }
    return target;
}

QString writePolicy(const QString& dir, const QString& engine)
{
    // Only the exact string "Cocos" picks the Cocos lists; any other engine value gets the Unity
    // lists.
    const bool cocos = engine == QLatin1String("Cocos");
    QStringList roots{QStringLiteral("ZEQAllLib"), QStringLiteral("SupportLib"), QStringLiteral("SupportResource"),
                      QStringLiteral("KOVSDKCallBack"), QStringLiteral("Images.xcassets"), QStringLiteral("InfoPlistString"),
                      QStringLiteral("ios"), QStringLiteral("AppLovinQualityService")};
    // Cocos gets the eight shared roots plus CocosLibraries and Classes, ten in all; any other
    // engine gets the eight plus UnityLibraries, nine.
    roots << (cocos ? QStringList{QStringLiteral("CocosLibraries"), QStringLiteral("Classes")} : QStringList{QStringLiteral("UnityLibraries")});
    // The ignored and forbidden prefixes share the same AppLovinQualityService and engine-library
    // entries; ignored also lists the Cocos resource folders.
    const QStringList ignored = cocos
        ? QStringList{QStringLiteral("AppLovinQualityService/"), QStringLiteral("CocosLibraries/"), QStringLiteral("Resources/"),
                      QStringLiteral("game_resources/"), QStringLiteral("CocosDecode/")}
        : QStringList{QStringLiteral("AppLovinQualityService/"), QStringLiteral("UnityLibraries/Libraries/external/"),
                      QStringLiteral("UnityLibraries/Libraries/libil2cpp/")};
    const QStringList forbidden = cocos
        ? QStringList{QStringLiteral("AppLovinQualityService/"), QStringLiteral("CocosLibraries/")}
        : QStringList{QStringLiteral("AppLovinQualityService/"), QStringLiteral("UnityLibraries/Libraries/external/"),
                      QStringLiteral("UnityLibraries/Libraries/libil2cpp/")};
    QJsonObject policy{
        {QStringLiteral("engine"), engine},
        {QStringLiteral("sdkManagedRoots"), QJsonArray::fromStringList(roots)},
        {QStringLiteral("sdkManagedFiles"), QJsonArray::fromStringList({QStringLiteral("GameBridge.h"), QStringLiteral("GameBridge.mm"),
                                                                        QStringLiteral("Info.plist"), QStringLiteral("App.entitlements")})},
        {QStringLiteral("projectOnlyPrefixes"),
         QJsonArray::fromStringList(cocos ? QStringList{QStringLiteral("Resources/"), QStringLiteral("game_resources/"), QStringLiteral("CocosDecode/")}
                                          : QStringList{QStringLiteral("Native/")})},
        {QStringLiteral("incrementalRoots"), QJsonArray::fromStringList(cocos ? QStringList{} : QStringList{QStringLiteral("Libraries")})},
        {QStringLiteral("resourceFilePatterns"),
         QJsonArray::fromStringList({QStringLiteral("ios/*.txt"), QStringLiteral("ZEQAllLib/AppAdsAllLib/*.txt"),
                                     QStringLiteral("InfoPlistString/*/InfoPlist.strings")})},
        {QStringLiteral("resourceFolderPatterns"), QJsonArray()},
        {QStringLiteral("ignoredForProjectPrefixes"), QJsonArray::fromStringList(ignored)},
        {QStringLiteral("forbiddenProjectPrefixes"), QJsonArray::fromStringList(forbidden)},
    };
    // Written as project_policy.json in dir; the function returns whatever writeFile returns.
    return writeFile(dir + QStringLiteral("/project_policy.json"), QJsonDocument(policy).toJson());
}

QString writeActions(const QString& dir, const QList<Action>& actions)
{
    QJsonArray array;
    for (const Action& action : actions) {
        // Each action becomes an object with its embed, path and phase plus a fixed reason string,
        // in the order given.
        array.append(QJsonObject{{QStringLiteral("embed"), action.embed},
                                 {QStringLiteral("path"), action.path},
                                 {QStringLiteral("phase"), action.phase},
                                 {QStringLiteral("reason"), QStringLiteral("工程期望项")}});
    }
    return writeFile(dir + QStringLiteral("/build_actions.json"), QJsonDocument(array).toJson());
}

// Kept as a named entry point; the result is exactly treeDigest of root.
QMap<QString, QByteArray> projectDigest(const QString& root)
{
    return treeDigest(root);
}

} // namespace corvane::test
