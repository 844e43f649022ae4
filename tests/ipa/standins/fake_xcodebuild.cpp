// A stand-in for `xcodebuild`, for tests only: it understands the calls the IPA export makes and
// answers them with the recorded output of the real tool (tests/fixtures/tool-output/xcodebuild,
// sources in the README there), without building anything. With -quiet it prints what Xcode prints
// then, warnings, errors and the result line; without it, also the build's noise.
//
//   xcodebuild -version                  replays version-<CORVANE_FAKE_XCODE_VERSION>.txt (default 16.2)
//   xcodebuild [-quiet] clean -project P -scheme S -destination D -derivedDataPath DD
//   xcodebuild [-quiet] archive -project P -scheme S -archivePath A -destination D -derivedDataPath DD
//              CODE_SIGN_STYLE=Manual DEVELOPMENT_TEAM=T CODE_SIGN_IDENTITY=I
//   xcodebuild [-quiet] -exportArchive -archivePath A -exportPath E -exportOptionsPlist O
//
// `archive` reads the app's name, versions and bundle identifier from the project (through the
// same Ruby readers the application uses) and writes A with Info.plist,
// Products/Applications/<scheme>.app/Info.plist and dSYMs/. `-exportArchive` checks the export
// options (method, signingStyle, teamID, and that the profile named for the app's bundle
// identifier is installed under $HOME, belongs to the team and is for that app) and writes
// E/<scheme>.ipa, a zip of Payload/<scheme>.app, beside ExportOptions.plist and Packaging.log. The
// app is re-signed as the export's codesign does: the profile embedded as embedded.mobileprovision,
// the executable a Mach-O whose code signature carries the profile's team, the bundle identifier
// and the entitlements granted by the profile, and the _CodeSignature/CodeResources seal.
//
// The identity must be one xcodebuild finds: a generic kind ("Apple Distribution", "iPhone
// Distribution", …) or the full name of an identity in a keychain of the `security` stand-in's
// search list (at first its login keychain file); anything else fails as
// archive-quiet-signing-failure. The export `method` must be a name the chosen Xcode version knows
// (export-method-rejected; old names from 15.4 on warn as export-method-deprecated, Xcode 26 refuses
// them). A DEVELOPER_DIR without usr/bin/xcodebuild (the Command Line Tools) fails every call the way
// the real tool does there.
//
// Environment:
//   CORVANE_FAKE_TOOL_OUTPUT         the recorded samples' folder (tests/fixtures/tool-output)
//   CORVANE_FAKE_XCODE_VERSION       the Xcode this is: 14.3.1, 15.2, 15.3, 15.4, 16.2 (default), 26.0.1
//   CORVANE_FAKE_XCODEBUILD_LOG      append one JSON line per call (arguments, folder, environment)
//   CORVANE_FAKE_XCODEBUILD_FAIL     "clean", "archive" (signing failure), "archive:compile" (compile
//                                    error), "export" or "export:<method>": fail that call
//   CORVANE_FAKE_XCODEBUILD_DSYMS    number of .dSYM bundles in the archive (0: no dSYMs folder; default 1)
//   CORVANE_FAKE_XCODEBUILD_NOISE    extra compiler warning lines printed by archive (default 0)
//   CORVANE_FAKE_XCODEBUILD_BINARY   "1": archive also prints bytes that are not UTF-8
//   CORVANE_FAKE_XCODEBUILD_SPLIT    "1": archive writes one diagnostic line in two pieces, pausing between
//   CORVANE_FAKE_XCODEBUILD_NO_IPA   "1": the export writes no .ipa
//   CORVANE_FAKE_XCODEBUILD_INFO     "KEY=VALUE;…": archive writes these Info.plist values instead of
//                                    the project's (as a build phase script that bumps numbers does)
//   CORVANE_FAKE_XCODEBUILD_EMBED_PROFILE  a .mobileprovision the export embeds instead of the one
//                                    the options name (as when Xcode picks another matching profile)
//   CORVANE_TOOL_ZIP, CORVANE_TOOL_OPENSSL   the programs used for the .ipa and for reading profiles

#include "project/PropertyList.h"
#include "project/XcodeProjectParser.h"
#include "support/IosAppBuilder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <cstdlib>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <plist/plist.h>

using namespace corvane;

namespace {

QProcessEnvironment env() { return QProcessEnvironment::systemEnvironment(); }

bool g_quiet = false;

QString sampleDir()
{
    return env().value(QStringLiteral("CORVANE_FAKE_TOOL_OUTPUT"));
}

// A recorded sample, with its `{key}` placeholders filled in.
QString sample(const QString& name, const QList<QPair<QString, QString>>& values = {})
{
    QFile file(sampleDir() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fake xcodebuild: no recorded sample %s (set CORVANE_FAKE_TOOL_OUTPUT)\n", qPrintable(file.fileName()));
        std::exit(90);
    }
    QString text = QString::fromUtf8(file.readAll());
    for (const auto& [key, value] : values)
        text.replace(QLatin1Char('{') + key + QLatin1Char('}'), value);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

struct Version {
    int major = 16;
    int minor = 2;
};

QString versionName()
{
    const QString name = env().value(QStringLiteral("CORVANE_FAKE_XCODE_VERSION"));
    return name.isEmpty() ? QStringLiteral("16.2") : name;
}

Version version()
{
    const QStringList parts = versionName().split(QLatin1Char('.'));
    return Version{parts.value(0).toInt(), parts.value(1).toInt()};
}

bool atLeast(int major, int minor)
{
    const Version v = version();
    return v.major != major ? v.major > major : v.minor >= minor;
}

void out(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void err(const QString& text)
{
    std::fflush(stdout);
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString tool(const char* variable, const char* fallback)
{
    const QString value = env().value(QString::fromLatin1(variable));
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

QString option(const QStringList& args, const QString& name)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

QString setting(const QStringList& args, const QString& key)
{
    for (const QString& arg : args) {
        if (arg.startsWith(key + QLatin1Char('=')))
            return arg.mid(key.size() + 1);
    }
    return QString();
}

bool failRequested(const QString& action, const QString& method = QString())
{
    const QString fail = env().value(QStringLiteral("CORVANE_FAKE_XCODEBUILD_FAIL"));
    return fail == action || (!method.isEmpty() && fail == action + QLatin1Char(':') + method);
}

void record(const QStringList& args)
{
    const QString logPath = env().value(QStringLiteral("CORVANE_FAKE_XCODEBUILD_LOG"));
    if (logPath.isEmpty())
        return;
    QJsonObject entry;
    entry.insert(QStringLiteral("args"), QJsonArray::fromStringList(args));
    entry.insert(QStringLiteral("cwd"), QDir::currentPath());
    for (const char* name : {"DEVELOPER_DIR", "PATH", "LANG", "LC_ALL", "NSUnbufferedIO", "TMPDIR"})
        entry.insert(QString::fromLatin1(name), env().value(QString::fromLatin1(name), QStringLiteral("<unset>")));
    QFile file(logPath);
    if (file.open(QIODevice::Append))
        file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

QString xmlEscaped(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&amp;")).replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
}

QByteArray plistDict(const QList<QPair<QString, QString>>& entries, const QString& extra = QString())
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n");
    for (const auto& [key, value] : entries)
        xml += QStringLiteral("\t<key>%1</key>\n\t<string>%2</string>\n").arg(xmlEscaped(key), xmlEscaped(value));
    xml += extra;
    xml += QStringLiteral("</dict>\n</plist>\n");
    return xml.toUtf8();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int signingFailure(const QString& projectDir, const QString& scheme, const QString& identity, const QString& team)
{
    const QStringList lines = sample(QStringLiteral("xcodebuild/archive-quiet-signing-failure.txt"),
                                     {{QStringLiteral("project_dir"), projectDir}, {QStringLiteral("scheme"), scheme},
                                      {QStringLiteral("identity"), identity.isEmpty() ? QStringLiteral("iOS Distribution") : identity},
                                      {QStringLiteral("team"), team}})
                                  .split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("**")))
            out(line);
        else
            err(line);
    }
    return 65;
}

int compileFailure(const QString& projectDir, const QString& scheme, const QString& derivedData)
{
    const QString text = sample(QStringLiteral("xcodebuild/archive-quiet-compile-error.txt"),
                                {{QStringLiteral("project_dir"), projectDir}, {QStringLiteral("scheme"), scheme},
                                 {QStringLiteral("derived_data"), derivedData}});
    out(text);
    return 65;
}

// The identities codesign finds: those of the keychains in the `security` stand-in's search list
// (CORVANE_FAKE_SECURITY_SEARCH_LIST, else $HOME/Library/Preferences/fake-security-search-list.json),
// which starts as its login keychain file (CORVANE_FAKE_KEYCHAIN, else
// $HOME/Library/Keychains/login.keychain-db).
QStringList keychainNames()
{
    QString login = env().value(QStringLiteral("CORVANE_FAKE_KEYCHAIN"));
    if (login.isEmpty())
        login = env().value(QStringLiteral("HOME")) + QStringLiteral("/Library/Keychains/login.keychain-db");
    QString listPath = env().value(QStringLiteral("CORVANE_FAKE_SECURITY_SEARCH_LIST"));
    if (listPath.isEmpty())
        listPath = env().value(QStringLiteral("HOME")) + QStringLiteral("/Library/Preferences/fake-security-search-list.json");
    QStringList keychains{login};
    QFile list(listPath);
    if (list.open(QIODevice::ReadOnly)) {
        const QJsonDocument document = QJsonDocument::fromJson(list.readAll());
        if (document.isArray()) {
            keychains.clear();
            for (const QJsonValue& value : document.array())
                keychains << value.toString();
        }
    }
    QStringList names;
    for (const QString& keychain : std::as_const(keychains)) {
        QFile file(QFile::exists(keychain) || keychain.endsWith(QStringLiteral("-db")) ? keychain : keychain + QStringLiteral("-db"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QJsonValue& identity : QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("identities")).toArray()) {
            if (identity.toObject().value(QStringLiteral("status")).toString().isEmpty())
                names << identity.toObject().value(QStringLiteral("name")).toString();
        }
    }
    return names;
}

// Whether xcodebuild finds a signing identity for CODE_SIGN_IDENTITY=`identity`.
bool identityFound(const QString& identity)
{
    static const QStringList kinds = {QStringLiteral("Apple Distribution"), QStringLiteral("iPhone Distribution"),
                                      QStringLiteral("iOS Distribution"),  QStringLiteral("Apple Development"),
                                      QStringLiteral("iPhone Developer"),  QStringLiteral("iOS Development")};
    return kinds.contains(identity) || (identity.contains(QLatin1Char(':')) && keychainNames().contains(identity));
}

void compilerNoise(const QString& projectDir, const QString& scheme)
{
    if (g_quiet) {
        // What -quiet leaves of a build: its warnings with their source excerpts.
        const QString warnings = sample(QStringLiteral("xcodebuild/archive-quiet-success.txt"),
                                        {{QStringLiteral("project_dir"), projectDir}, {QStringLiteral("scheme"), scheme}});
        for (const QString& line : warnings.split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1String("**")))
                out(line);
        }
    } else {
        const QString derived = QStringLiteral("/Users/builder/Library/Developer/Xcode/DerivedData/%1-abcdefghij/Build").arg(scheme);
        out(QStringLiteral("%1/Classes/AppDelegate.mm:42:17: warning: 'openURL:' is deprecated: first deprecated in iOS 10.0 [-Wdeprecated-declarations]").arg(projectDir));
        out(QStringLiteral("   42 |     [application openURL:url];"));
        out(QStringLiteral("      |                  ^~~~~~~"));
        out(QStringLiteral("      |                  openURL:options:completionHandler:"));
        out(QStringLiteral("In file included from %1/ZEQAllLib/Headers/ZEQSDK.h:12:").arg(projectDir));
        out(QStringLiteral("%1/ZEQAllLib/Headers/ZEQAds.h:7:1: note: 'openURL:' has been explicitly marked deprecated here").arg(projectDir));
        out(QStringLiteral("ld: warning: object file (%1/Intermediates.noindex/libcocos.a(CCDirector.o)) was built for newer iOS version (13.0) than being linked (12.0)").arg(derived));
        out(QStringLiteral("ld: warning: ignoring duplicate libraries: '-lc++', '-lz'"));
        out(QStringLiteral("    cd /Users/builder/Projects/%1").arg(scheme));
        out(QStringLiteral("%1/Release-iphoneos/%2.app/Info.plist").arg(derived, scheme));
    }
    const int extra = env().value(QStringLiteral("CORVANE_FAKE_XCODEBUILD_NOISE")).toInt();
    for (int i = 0; i < extra; ++i)
        out(QStringLiteral("%1/Classes/Generated%2.cpp:%3:5: warning: unused variable 'tmp' [-Wunused-variable]").arg(projectDir).arg(i % 97).arg(i));
    if (env().value(QStringLiteral("CORVANE_FAKE_XCODEBUILD_BINARY")) == QLatin1String("1")) {
        std::fflush(stdout);
        const char bad[] = "\xff\xfe\xfd garbled linker map \x80\x81\n";
        std::fwrite(bad, 1, sizeof bad - 1, stdout);
    }
    if (env().value(QStringLiteral("CORVANE_FAKE_XCODEBUILD_SPLIT")) == QLatin1String("1")) {
        // One diagnostic written in two pieces with a pause between, as a slow pipe delivers it.
        std::fputs("error: Provisioning profile \"Puzzle AdHoc\" doesn't include sig", stdout);
        std::fflush(stdout);
        QThread::msleep(300);
        std::fputs("ning certificate \"Apple Distribution: Test Studio\".\n", stdout);
    }
    // A line of the build log that is worth keeping (-quiet leaves it out).
    if (!g_quiet)
        out(QStringLiteral("Touching %1.app (in target '%1' from project '%1')").arg(scheme));
}

int clean(const QStringList& args)
{
    const QString scheme = option(args, QStringLiteral("-scheme"));
    if (option(args, QStringLiteral("-project")).isEmpty() || scheme.isEmpty()) {
        err(QStringLiteral("xcodebuild: error: The project or scheme is missing."));
        return 64;
    }
    if (failRequested(QStringLiteral("clean"))) {
        err(QStringLiteral("error: Could not delete `%1` because it was not created by the build system.").arg(option(args, QStringLiteral("-derivedDataPath"))));
        out(QStringLiteral("** CLEAN FAILED **"));
        return 65;
    }
    out(QStringLiteral("** CLEAN SUCCEEDED **"));
    return 0;
}

// What the build links before anything signs it.
test::MachOSliceLayout unsignedExecutable()
{
    test::MachOSliceLayout wanted;
    wanted.signature = false;
    return wanted;
}

int archive(const QStringList& args)
{
    const QString project = option(args, QStringLiteral("-project"));
    const QString scheme = option(args, QStringLiteral("-scheme"));
    const QString archivePath = option(args, QStringLiteral("-archivePath"));
    if (project.isEmpty() || scheme.isEmpty() || archivePath.isEmpty()
        || option(args, QStringLiteral("-destination")) != QLatin1String("generic/platform=iOS")) {
        err(QStringLiteral("xcodebuild: error: The archive action requires a project, a scheme, an archive path and a generic iOS destination."));
        return 64;
    }
    if (!QFileInfo(project + QStringLiteral("/project.pbxproj")).isFile()) {
        err(QStringLiteral("xcodebuild: error: '%1' does not exist.").arg(project));
        return 66;
    }
    const QString projectDir = QFileInfo(project).absolutePath();
    compilerNoise(projectDir, scheme);

    const QString team = setting(args, QStringLiteral("DEVELOPMENT_TEAM"));
    const QString identity = setting(args, QStringLiteral("CODE_SIGN_IDENTITY"));
    if (failRequested(QStringLiteral("archive:compile")))
        return compileFailure(projectDir, scheme, option(args, QStringLiteral("-derivedDataPath")));
    if (failRequested(QStringLiteral("archive")) || setting(args, QStringLiteral("CODE_SIGN_STYLE")) != QLatin1String("Manual")
        || team.isEmpty() || !identityFound(identity))
        return signingFailure(projectDir, scheme, identity, team);

    AppBuildInfo info;
    QString bundleId;
    try {
        info = XcodeProjectParser::readAppInfo(projectDir, scheme);
        bundleId = XcodeProjectParser::readBundleIdentifier(projectDir, scheme);
    } catch (const Error& error) {
        err(QStringLiteral("error: Unable to read project '%1': %2").arg(QFileInfo(project).fileName(), error.description()));
        out(QStringLiteral("** ARCHIVE FAILED **"));
        return 65;
    }

    const QString app = archivePath + QStringLiteral("/Products/Applications/") + scheme + QStringLiteral(".app");
    QList<QPair<QString, QString>> appPlist = {{QStringLiteral("CFBundleExecutable"), scheme},
                                               {QStringLiteral("CFBundleIdentifier"), bundleId},
                                               {QStringLiteral("CFBundleName"), scheme},
                                               {QStringLiteral("CFBundleShortVersionString"), info.marketingVersion},
                                               {QStringLiteral("CFBundleVersion"), info.buildNumber}};
    if (!info.displayName.isEmpty())
        appPlist.prepend({QStringLiteral("CFBundleDisplayName"), info.displayName});
    for (const QString& assignment : env().value(QStringLiteral("CORVANE_FAKE_XCODEBUILD_INFO")).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString key = assignment.section(QLatin1Char('='), 0, 0);
        const QString value = assignment.section(QLatin1Char('='), 1);
        bool replaced = false;
        for (auto& entry : appPlist) {
            if (entry.first == key) {
                entry.second = value;
                replaced = true;
            }
        }
        if (!replaced)
            appPlist.append({key, value});
    }
    const QString created = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QString properties = QStringLiteral(
        "\t<key>ApplicationProperties</key>\n\t<dict>\n"
        "\t\t<key>ApplicationPath</key>\n\t\t<string>Applications/%1.app</string>\n"
        "\t\t<key>CFBundleIdentifier</key>\n\t\t<string>%2</string>\n"
        "\t\t<key>SigningIdentity</key>\n\t\t<string>%3</string>\n"
        "\t\t<key>Team</key>\n\t\t<string>%4</string>\n\t</dict>\n")
        .arg(xmlEscaped(scheme), xmlEscaped(bundleId), xmlEscaped(identity), xmlEscaped(team));
    bool ok = writeFile(app + QStringLiteral("/Info.plist"), plistDict(appPlist))
        && writeFile(app + QLatin1Char('/') + scheme, test::makeMachO({unsignedExecutable()}))
        && writeFile(archivePath + QStringLiteral("/Info.plist"),
                     plistDict({{QStringLiteral("Name"), scheme}, {QStringLiteral("SchemeName"), scheme},
                                {QStringLiteral("CreationDate"), created}}, properties));
    const QString dsymsText = env().value(QStringLiteral("CORVANE_FAKE_XCODEBUILD_DSYMS"));
    const int dsyms = dsymsText.isEmpty() ? 1 : dsymsText.toInt();
    if (dsyms > 0)
        QDir().mkpath(archivePath + QStringLiteral("/dSYMs"));
    for (int i = 0; i < dsyms; ++i) {
        const QString name = i == 0 ? scheme + QStringLiteral(".app") : QStringLiteral("Framework%1.framework").arg(i);
        const QString dwarf = archivePath + QStringLiteral("/dSYMs/") + name + QStringLiteral(".dSYM/Contents/Resources/DWARF/")
            + QFileInfo(name).completeBaseName();
        ok = ok && writeFile(dwarf, QByteArray(512, '\x5a'));
    }
    if (!ok) {
        err(QStringLiteral("error: Could not write the archive at %1").arg(archivePath));
        out(QStringLiteral("** ARCHIVE FAILED **"));
        return 65;
    }
    out(QStringLiteral("** ARCHIVE SUCCEEDED **"));
    return 0;
}

// The property list inside an installed profile's CMS envelope, as `security cms -D` gives it, and
// the file it came from.
propertylist::Node installedProfile(const QString& uuid, QString* file = nullptr)
{
    const QString home = env().value(QStringLiteral("HOME"));
    for (const QString& folder : {QStringLiteral("/Library/MobileDevice/Provisioning Profiles/"),
                                  QStringLiteral("/Library/Developer/Xcode/UserData/Provisioning Profiles/")}) {
        const QString path = home + folder + uuid + QStringLiteral(".mobileprovision");
        if (!QFileInfo(path).isFile())
            continue;
        if (file)
            *file = path;
        QProcess openssl;
        openssl.start(tool("CORVANE_TOOL_OPENSSL", "/usr/bin/openssl"),
                      {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-noverify"), QStringLiteral("-inform"),
                       QStringLiteral("DER"), QStringLiteral("-in"), path});
        openssl.waitForFinished(30000);
        if (openssl.exitCode() == 0)
            return propertylist::parse(openssl.readAllStandardOutput());
    }
    return propertylist::Node();
}

QString plistText(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return QString();
    char* value = nullptr;
    plist_get_string_val(node, &value);
    const QString text = QString::fromUtf8(value);
    free(value);
    return text;
}

bool plistBool(plist_t node)
{
    uint8_t value = 0;
    if (node && plist_get_node_type(node) == PLIST_BOOLEAN)
        plist_get_bool_val(node, &value);
    return value != 0;
}

int exportArchive(const QStringList& args)
{
    const QString archivePath = option(args, QStringLiteral("-archivePath"));
    const QString exportPath = option(args, QStringLiteral("-exportPath"));
    const QString optionsPath = option(args, QStringLiteral("-exportOptionsPlist"));
    if (archivePath.isEmpty() || exportPath.isEmpty() || optionsPath.isEmpty()) {
        err(QStringLiteral("xcodebuild: error: -exportArchive requires -archivePath, -exportPath and -exportOptionsPlist."));
        return 64;
    }
    QFile optionsFile(optionsPath);
    const propertylist::Node options = optionsFile.open(QIODevice::ReadOnly) ? propertylist::parse(optionsFile.readAll()) : propertylist::Node();
    QFile archiveInfo(archivePath + QStringLiteral("/Info.plist"));
    const propertylist::Node archive = archiveInfo.open(QIODevice::ReadOnly) ? propertylist::parse(archiveInfo.readAll()) : propertylist::Node();
    if (!archive) {
        err(QStringLiteral("error: archive not found at path '%1'").arg(archivePath));
        out(QStringLiteral("** EXPORT FAILED **"));
        return 70;
    }
    if (!options) {
        err(QStringLiteral("error: exportArchive: The data couldn't be read because it isn't in the correct format."));
        out(QStringLiteral("** EXPORT FAILED **"));
        return 70;
    }
    plist_t properties = plist_dict_get_item(archive.get(), "ApplicationProperties");
    const QString scheme = propertylist::dictionaryString(archive, "SchemeName").value_or(QString());
    const QString bundleId = plistText(plist_dict_get_item(properties, "CFBundleIdentifier"));
    const QString archiveTeam = plistText(plist_dict_get_item(properties, "Team"));
    const QString method = propertylist::dictionaryString(options, "method").value_or(QString());
    const QString style = propertylist::dictionaryString(options, "signingStyle").value_or(QString());
    const QString team = propertylist::dictionaryString(options, "teamID").value_or(QString());
    plist_t profiles = plist_dict_get_item(options.get(), "provisioningProfiles");
    const QString uuid = profiles && plist_get_node_type(profiles) == PLIST_DICT
        ? plistText(plist_dict_get_item(profiles, bundleId.toUtf8().constData())) : QString();

    const QDateTime now = QDateTime::currentDateTime();
    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("now"), now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))},
        {QStringLiteral("now_file"), now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss.zzz"))},
        {QStringLiteral("tmp"), QDir::tempPath()}, {QStringLiteral("scheme"), scheme},
        {QStringLiteral("export_path"), exportPath}, {QStringLiteral("method"), method}, {QStringLiteral("team"), team}};

    auto refuse = [](const QString& message) {
        err(QStringLiteral("error: exportArchive: ") + message);
        out(QStringLiteral("** EXPORT FAILED **"));
        return 70;
    };
    // The method names this Xcode knows: the old ones before 15.3, app-store-connect from 15.3, the
    // new ones from 15.4 (old ones still taken with a warning, up to Xcode 26).
    const QStringList oldNames = {QStringLiteral("app-store"), QStringLiteral("ad-hoc"), QStringLiteral("enterprise"),
                                  QStringLiteral("development"), QStringLiteral("validation")};
    const QStringList newNames = {QStringLiteral("app-store-connect"), QStringLiteral("release-testing"), QStringLiteral("enterprise"),
                                  QStringLiteral("debugging"), QStringLiteral("developer-id"), QStringLiteral("mac-application"),
                                  QStringLiteral("validation")};
    const QMap<QString, QString> replacements = {{QStringLiteral("app-store"), QStringLiteral("app-store-connect")},
                                                 {QStringLiteral("ad-hoc"), QStringLiteral("release-testing")},
                                                 {QStringLiteral("development"), QStringLiteral("debugging")}};
    QStringList accepted = atLeast(15, 4) ? newNames : oldNames;
    if (!atLeast(15, 4) && atLeast(15, 3))
        accepted.prepend(QStringLiteral("app-store-connect"));
    const bool deprecatedAlias = atLeast(15, 4) && !atLeast(26, 0) && replacements.contains(method);
    if (!accepted.contains(method) && !deprecatedAlias) {
        QList<QPair<QString, QString>> rejected = values;
        rejected.append({QStringLiteral("accepted"), accepted.join(QStringLiteral(", "))});
        const QString text = sample(QStringLiteral("xcodebuild/export-method-rejected.txt"), rejected);
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("**")))
                out(line);
            else
                err(line);
        }
        return 70;
    }
    if (deprecatedAlias) {
        QList<QPair<QString, QString>> warned = values;
        warned.append({QStringLiteral("replacement"), replacements.value(method)});
        err(sample(QStringLiteral("xcodebuild/export-method-deprecated.txt"), warned));
    }
    const QString exportedLines = sample(QStringLiteral("xcodebuild/export-quiet-success.txt"), values);
    for (const QString& line : exportedLines.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("**")))
            continue;
        if (line.contains(QLatin1String("IDEDistribution")))
            err(line);
        else
            out(line);
    }
    if (style != QLatin1String("manual"))
        return refuse(QStringLiteral("exportOptionsPlist error for key \"signingStyle\": expected manual, but found %1").arg(style));
    if (team.isEmpty() || team != archiveTeam)
        return refuse(QStringLiteral("No signing certificate \"iOS Distribution\" found for team \"%1\"").arg(team));
    if (uuid.isEmpty())
        return refuse(QStringLiteral("\"%1.app\" requires a provisioning profile.").arg(scheme));
    if (failRequested(QStringLiteral("export"), method))
        return refuse(QStringLiteral("No signing certificate \"iOS Distribution\" found"));

    QString profileFile;
    const propertylist::Node profile = installedProfile(uuid, &profileFile);
    if (!profile)
        return refuse(QStringLiteral("No profiles for '%1' were found").arg(bundleId));
    plist_t entitlements = plist_dict_get_item(profile.get(), "Entitlements");
    const QString appId = plistText(plist_dict_get_item(entitlements, "application-identifier"));
    plist_t teams = plist_dict_get_item(profile.get(), "TeamIdentifier");
    const QString profileTeam = teams && plist_get_node_type(teams) == PLIST_ARRAY && plist_array_get_size(teams) > 0
        ? plistText(plist_array_get_item(teams, 0)) : QString();
    if (propertylist::dictionaryString(profile, "UUID").value_or(QString()) != uuid || appId != team + QLatin1Char('.') + bundleId
        || profileTeam != team)
        return refuse(QStringLiteral("Provisioning profile \"%1\" doesn't match the bundle identifier \"%2\" or team \"%3\".")
                          .arg(uuid, bundleId, team));

    if (env().value(QStringLiteral("CORVANE_FAKE_XCODEBUILD_NO_IPA")) != QLatin1String("1")) {
        QTemporaryDir staging;
        const QString payload = staging.path() + QStringLiteral("/Payload");
        QDir().mkpath(payload);
        QProcess copy;
        copy.start(QStringLiteral("/bin/cp"), {QStringLiteral("-R"), archivePath + QStringLiteral("/Products/Applications/") + scheme + QStringLiteral(".app"), payload});
        copy.waitForFinished(30000);
        QDir().mkpath(exportPath);
        const QString ipa = QDir(exportPath).absoluteFilePath(scheme + QStringLiteral(".ipa"));

        // Re-sign for distribution with what the profile grants.
        QString embed = env().value(QStringLiteral("CORVANE_FAKE_XCODEBUILD_EMBED_PROFILE"));
        if (embed.isEmpty())
            embed = profileFile;
        QFile embedFile(embed);
        test::AppSignature signature;
        signature.bundleID = bundleId;
        signature.teamID = profileTeam;
        signature.getTaskAllow = plistBool(plist_dict_get_item(entitlements, "get-task-allow"));
        signature.profile = embedFile.open(QIODevice::ReadOnly) ? embedFile.readAll() : QByteArray();
        QString error;
        if (copy.exitCode() != 0 || signature.profile.isEmpty()
            || !test::signApp(payload + QLatin1Char('/') + scheme + QStringLiteral(".app"), scheme, signature, &error)
            || !test::zipPayload(staging.path(), ipa, tool("CORVANE_TOOL_ZIP", "/usr/bin/zip"), &error) || !QFileInfo(ipa).isFile())
            return refuse(QStringLiteral("Failed to write %1 %2").arg(ipa, error));
    }
    QFile::copy(optionsPath, exportPath + QStringLiteral("/ExportOptions.plist"));
    writeFile(exportPath + QStringLiteral("/Packaging.log"), QByteArray("Packaging done\n"));
    writeFile(exportPath + QStringLiteral("/DistributionSummary.plist"), plistDict({{QStringLiteral("method"), method}}));
    out(QStringLiteral("** EXPORT SUCCEEDED **"));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    record(args);
    g_quiet = args.contains(QStringLiteral("-quiet"));
    args.removeAll(QStringLiteral("-quiet"));
    // Under the Command Line Tools there is no xcodebuild: the shim says so for every call.
    const QString developerDir = env().value(QStringLiteral("DEVELOPER_DIR"));
    if (!developerDir.isEmpty() && !QFileInfo(developerDir + QStringLiteral("/usr/bin/xcodebuild")).isFile()) {
        err(sample(QStringLiteral("xcode-select/xcodebuild-under-command-line-tools.txt"))
                .replace(QStringLiteral("/Library/Developer/CommandLineTools"), developerDir));
        return 1;
    }
    if (args.contains(QStringLiteral("-exportArchive")))
        return exportArchive(args);
    if (args.value(0) == QLatin1String("clean"))
        return clean(args);
    if (args.value(0) == QLatin1String("archive"))
        return archive(args);
    if (args.value(0) == QLatin1String("-version")) {
        out(sample(QStringLiteral("xcodebuild/version-%1.txt").arg(versionName())));
        return 0;
    }
    err(QStringLiteral("xcodebuild: error: Unknown build action '%1'.").arg(args.value(0)));
    return 64;
}
