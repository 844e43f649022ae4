/*
 * Reads and writes an Xcode app project's identity: display name, marketing version, build number
 * and bundle identifier. Each lookup first finds the first .xcodeproj in the folder and picks a
 * scheme. It then runs a Ruby program from the settings' script folder on that bundle and parses
 * the single JSON value printed on standard output. Values missing from the build settings are
 * taken from the Info.plist that INFOPLIST_FILE points to. Every call blocks until its child
 * process ends. Failures surface as XcodeProjectParserError, SystemError or Error, carrying the
 * child's text or a fixed Chinese message.
 */
#include "project/XcodeProjectParser.h"

#include "project/PropertyList.h"

#include "core/ScriptRunner.h"
#include "core/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QProcess>
#include <QSet>
#include <QStringDecoder>

#include <plist/plist.h>

#include <memory>

namespace corvane {

namespace {

// These are script names resolved through Settings::scriptPath. The first three are read as source
// text for "ruby -e"; kUpdateScript is run as a file.
const QString kTargetListProgram = QStringLiteral("xcodeproj_target_list");
const QString kBuildSettingsProgram = QStringLiteral("xcodeproj_build_settings");
const QString kBundleIdentifierProgram = QStringLiteral("xcodeproj_bundle_identifier");
const QString kUpdateScript = QStringLiteral("ipa_update_project_info");

// The whole buffer is decoded in one pass. Any invalid sequence yields nothing, so callers fall
// back (to an empty string, the other stream, or a fixed message) instead of showing replacement
// characters.
std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A crash counts as failure, and so does a normal exit with a nonzero code.
bool exitedCleanly(const QProcess& process)
{
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The folder's direct entries, hidden ones included, in name order (so that the choice between
// two bundles does not depend on the file system's listing order).
QStringList listFolder(const QString& folder)
{
    // A missing path, a file, or an unreadable folder raises SystemError instead of returning an
    // empty list.
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable())
        throw SystemError(QStringLiteral("无法读取目录：") + folder);
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QString findXcodeproj(const QString& folder)
{
    // The listing is sorted by name, so with "A.xcodeproj" and "B.xcodeproj" present, A is always
    // chosen. The suffix is taken from the bare entry name.
    for (const QString& entry : listFolder(folder)) {
        if (QFileInfo(entry).suffix() == QStringLiteral("xcodeproj"))
            return QDir(folder).filePath(entry);
    }
    throw XcodeProjectParserError(QStringLiteral("未找到 .xcodeproj"));
}

// Adds the scheme names of one xcschemes folder; a missing or unreadable folder adds nothing.
void collectSchemes(const QString& schemesFolder, QSet<QString>& names)
{
    // A folder that does not exist lists nothing, so it adds no names and raises nothing.
    const QFileInfoList files = QDir(schemesFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        if (file.suffix() != QStringLiteral("xcscheme"))
            continue;
        const QString name = file.fileName();
        // The nine characters of ".xcscheme" are cut, so "App.xcscheme" gives "App". A scheme that
        // is both shared and per-user is kept once by the set.
        names.insert(name.left(name.size() - int(QStringLiteral(".xcscheme").size())));
    }
}

// A build setting as text: strings as they are, numbers in decimal; anything else does not count.
std::optional<QString> settingText(const QJsonObject& settings, const QString& key)
{
    const QJsonValue value = settings.value(key);
    if (value.isString())
        return value.toString();
    // The shortest round-trip form is used, so 42 becomes "42" and 1.5 becomes "1.5".
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return std::nullopt;
}

// The Info.plist dictionary, or nothing when the file cannot be read or is not a dictionary. The
// guarded parser refuses hostile nesting that would crash libplist.
propertylist::Node readInfoPlist(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    // An empty file is treated as having no plist without calling the parser. A root that is not a
    // dictionary is also refused, because only keys of a dictionary are read.
    if (bytes.isEmpty())
        return nullptr;
    propertylist::Node plist = propertylist::parse(bytes);
    if (!plist || plist_get_node_type(static_cast<plist_t>(plist.get())) != PLIST_DICT)
        return nullptr;
    return plist;
}

std::optional<QString> plistString(const propertylist::Node& plist, const char* key)
{
    // A null node (no INFOPLIST_FILE, or an unreadable file) gives nothing, so firstNonEmpty moves
    // on to its next candidate.
    if (!plist)
        return std::nullopt;
    return propertylist::dictionaryString(plist, key);
}

// Candidates are tried in order, skipping missing and whitespace-only ones. For example, {"  ",
// nothing, " MyApp "} gives "MyApp", and no usable candidate gives an empty string.
QString firstNonEmpty(std::initializer_list<std::optional<QString>> candidates)
{
    for (const std::optional<QString>& candidate : candidates) {
        if (!candidate)
            continue;
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return QString();
}

// Parses one JSON value of any kind (Qt's document parser only takes objects and arrays at the
// top level, so the value is read as the single element of an array).
QJsonValue parseJsonValue(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        throw Error(QStringLiteral("JSON 解析失败：") +
                    (error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("不是单个 JSON 值")));
    return document.array().first();
}

// Only these four spellings are replaced; any other variable stays literal. With folder "/p",
// "$(SRCROOT)/App/Info.plist" gives "/p/App/Info.plist", and the relative "App/../Info.plist"
// gives "/p/Info.plist".
QString resolveInfoPlistPath(QString value, const QString& folder)
{
    for (const char* variable : {"$(SRCROOT)", "${SRCROOT}", "$(PROJECT_DIR)", "${PROJECT_DIR}"})
        value.replace(QLatin1String(variable), folder);
    const QString path = value.startsWith(QLatin1Char('/')) ? value : folder + QLatin1Char('/') + value;
    return QDir::cleanPath(path);
}

} // namespace

QString XcodeProjectParser::programText(const QString& name)
{
    // The file is read as text and passed to "ruby -e", so the program never runs from its own
    // path. A missing file raises an error naming it with ".rb".
    QFile file(Settings::current().scriptPath(name));
    if (!file.open(QIODevice::ReadOnly))
        throw XcodeProjectParserError(QStringLiteral("未找到 ") + name + QStringLiteral(".rb"));
    return QString::fromUtf8(file.readAll());
}

QString XcodeProjectParser::runRubySnippet(const QStringList& arguments)
{
    QProcess process;
    process.setProgram(ScriptRunner::resolveRuby());
    process.setArguments(arguments);
    // LANG and LC_ALL are fixed to UTF-8 there, and our own layer is on the load path when the
    // real gem is missing.
    process.setProcessEnvironment(ScriptRunner::childEnvironment(ScriptExecutable::ruby));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    // No timeouts are used, so a Ruby program that hangs blocks the calling thread. A Ruby that
    // cannot start raises SystemError with QProcess's message.
    if (!process.waitForStarted(-1))
        throw SystemError(process.errorString());
    // Closing stdin gives the child end-of-file at once if it reads input.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    if (exitedCleanly(process))
        return decodeUtf8(out).value_or(QString());
    // On failure, standard error is used whenever it decodes, even if it is empty. Standard output
    // is used only when standard error is not valid UTF-8.
    if (const std::optional<QString> text = decodeUtf8(err))
        throw XcodeProjectParserError(*text);
    if (const std::optional<QString> text = decodeUtf8(out))
        throw XcodeProjectParserError(*text);
    throw XcodeProjectParserError(QStringLiteral("ruby 执行失败"));
}

QStringList XcodeProjectParser::schemeNames(const QString& xcodeprojPath)
{
    QSet<QString> names;
    const QDir bundle(xcodeprojPath);
    // Shared schemes and each user's xcuserdatad schemes are merged and sorted, so the first name
    // does not depend on which folder held it.
    collectSchemes(bundle.filePath(QStringLiteral("xcshareddata/xcschemes")), names);
    const QFileInfoList users = QDir(bundle.filePath(QStringLiteral("xcuserdata")))
                                    .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& user : users) {
        if (user.suffix() == QStringLiteral("xcuserdatad"))
            collectSchemes(user.filePath() + QStringLiteral("/xcschemes"), names);
    }
    if (!names.isEmpty()) {
        QStringList sorted(names.begin(), names.end());
        sorted.sort();
        return sorted;
    }

    // Ruby runs only when no scheme file exists. Its output is one target per line; blank lines
    // are dropped and the printed order is kept.
    const QString output = runRubySnippet({QStringLiteral("-e"), programText(kTargetListProgram), xcodeprojPath});
    QStringList targets;
    for (const QString& piece : output.split(QLatin1Char('\n'))) {
        const QString name = piece.trimmed();
        if (!name.isEmpty())
            targets << name;
    }
    return targets;
}

XcodeProjectInfo XcodeProjectParser::locateProject(const QString& folder, const std::optional<QString>& preferredScheme)
{
    const QString xcodeproj = findXcodeproj(folder);
    // The scheme list is built even when a preferred scheme is given, so an unreadable folder or a
    // failing target-list run still raises. The preferred name is not checked against the list.
    const QStringList schemes = schemeNames(xcodeproj);
    QString scheme;
    if (preferredScheme) {
        scheme = *preferredScheme;
    } else {
        if (schemes.isEmpty())
            throw XcodeProjectParserError(QStringLiteral("未找到可用 Scheme"));
        scheme = schemes.first();
    }
    return XcodeProjectInfo{folder, xcodeproj, scheme};
}

QStringList XcodeProjectParser::availableSchemes(const QString& folder)
{
    return schemeNames(findXcodeproj(folder));
}

AppBuildInfo XcodeProjectParser::readAppInfo(const QString& folder, const std::optional<QString>& preferredScheme)
{
    const XcodeProjectInfo info = locateProject(folder, preferredScheme);
    // The program gets the bundle path and the scheme, and must print one JSON object of build
    // settings.
    const QString output = runRubySnippet(
        {QStringLiteral("-e"), programText(kBuildSettingsProgram), info.xcodeprojPath, info.scheme});
    const QJsonValue value = parseJsonValue(output);
    if (!value.isObject())
        throw XcodeProjectParserError(QStringLiteral("读取应用信息失败"));
    const QJsonObject settings = value.toObject();

    propertylist::Node plist;
    const QString infoPlistFile = settingText(settings, QStringLiteral("INFOPLIST_FILE")).value_or(QString());
    if (!infoPlistFile.isEmpty())
        plist = readInfoPlist(resolveInfoPlistPath(infoPlistFile, folder));

    AppBuildInfo result;
    // Each field prefers the build setting over Info.plist. The display name falls back to
    // PRODUCT_NAME last. A field with no usable source stays empty.
    result.displayName = firstNonEmpty({settingText(settings, QStringLiteral("INFOPLIST_KEY_CFBundleDisplayName")),
                                        plistString(plist, "CFBundleDisplayName"),
                                        settingText(settings, QStringLiteral("PRODUCT_NAME"))});
    result.marketingVersion = firstNonEmpty({settingText(settings, QStringLiteral("MARKETING_VERSION")),
                                             plistString(plist, "CFBundleShortVersionString")});
    result.buildNumber = firstNonEmpty({settingText(settings, QStringLiteral("CURRENT_PROJECT_VERSION")),
                                        plistString(plist, "CFBundleVersion")});
    return result;
}

QString XcodeProjectParser::readBundleIdentifier(const QString& folder, const std::optional<QString>& preferredScheme)
{
    const XcodeProjectInfo info = locateProject(folder, preferredScheme);
    const QString output = runRubySnippet(
        {QStringLiteral("-e"), programText(kBundleIdentifierProgram), info.xcodeprojPath, info.scheme});
    const QJsonValue value = parseJsonValue(output);
    if (!value.isString())
        throw Error(QStringLiteral("JSON 解析失败：不是字符串"));
    const QString identifier = value.toString().trimmed();
    // A value still holding a variable such as "$(PRODUCT_BUNDLE_IDENTIFIER)", or one without a
    // dot such as "MyApp", is refused. "com.example.app" passes.
    if (identifier.isEmpty() || identifier.contains(QLatin1Char('$')) || !identifier.contains(QLatin1Char('.')))
        throw XcodeProjectParserError(QStringLiteral("无法读取应用 Target 的 Bundle ID，请手动选择证书目录"));
    return identifier;
}

void XcodeProjectParser::updateAppInfo(const QString& xcodeprojPath, const QString& scheme, const AppBuildInfo& info)
{
    const QString script = Settings::current().scriptPath(kUpdateScript);
    // The script must be a regular file because it is passed to Ruby as a path, not as source
    // text.
    if (!QFileInfo(script).isFile())
        throw XcodeProjectParserError(QStringLiteral("未找到 ipa_update_project_info.rb"));

    QProcess process;
    process.setProgram(ScriptRunner::resolveRuby());
    // The three values are passed as separate arguments, so empty ones still keep their positions.
    process.setArguments({script, xcodeprojPath, scheme, info.displayName, info.marketingVersion, info.buildNumber});
    process.setProcessEnvironment(ScriptRunner::childEnvironment(ScriptExecutable::ruby));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(-1))
        throw SystemError(process.errorString());
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (exitedCleanly(process))
        return;
    // Merged channels mean the message holds both outputs in the order written. Output that is not
    // valid UTF-8 is replaced by the fixed message.
    throw XcodeProjectParserError(decodeUtf8(process.readAll()).value_or(QStringLiteral("更新应用信息失败")));
}

} // namespace corvane
