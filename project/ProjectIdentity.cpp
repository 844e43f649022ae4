/*
 * Reads a game's identifiers from its files in two ways: strict readers that throw a distinct
 * error for each way a value can be missing, and a best-effort summary whose file reads swallow
 * every failure and leave fields empty. iOS values come from ios/ProductIOS.mm, Info.plist and an
 * Xcode project file; Android ones from AndroidManifest.xml, the Gradle build files and
 * strings.xml. Manifest meta-data is found by a forward scan built on ForwardSearch, and the other
 * values by fixed regular expressions held one per thread.
 */
#include "project/ProjectIdentity.h"

#include "core/Error.h"
#include "project/ProjectFiles.h"
#include "project/PropertyList.h"
#include "project/SDKTemplateUpdateError.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>


namespace corvane {

using projectfiles::join;

namespace {

const QString kProductIOS = QStringLiteral("ios/ProductIOS.mm");

const QRegularExpression& umengKeyPattern()
{
    // Each thread gets its own compiled pattern. The star must follow `char` directly, and the
    // capture is everything between the quotes: at least one character, possibly only spaces.
    static thread_local const QRegularExpression pattern(QStringLiteral(R"re(const\s+char\*\s+UMENG_KEY\s*=\s*"([^"]+)")re"));
    return pattern;
}

// Finds a case-insensitive text after a starting point. Each needle is searched forward only:
// the answer is remembered and reused while it still lies at or after the asked position, so
// walking a text with many short questions costs one pass over it, not one pass per question.
class ForwardSearch {
public:
    ForwardSearch(const QString& text, QLatin1String needle) : m_text(text), m_needle(needle) {}

    // The first occurrence at or after `from`, or -1.
    qsizetype from(qsizetype from)
    {
        // m_found starts at -2, which is below any position, so the first call searches. A cached
        // answer at or after `from` is reused; this is right only while the asked positions never
        // go back, as in the meta-data walk. A cached -1 ends all searching.
        if (m_found != -1 && m_found < from)
            m_found = m_text.indexOf(m_needle, from, Qt::CaseInsensitive);
        return m_found;
    }

private:
    const QString& m_text;
    QLatin1String m_needle;
    qsizetype m_found = -2;   // unknown yet; -1 means no further occurrence
};

qsizetype skipSpaces(const QString& text, qsizetype at)
{
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    return at;
}

// Where `attribute\s*=\s*"` ends when it starts at `at` (the attribute name already found there),
// else -1.
qsizetype attributeValueStart(const QString& text, qsizetype at, qsizetype attributeLength)
{
    // Example: in `name = "x"`, with the name at 0 and length 4, spaces lead to the '=' at 5, then
    // to the quote at 7, and 8 is returned.
    qsizetype i = skipSpaces(text, at + attributeLength);
    if (i >= text.size() || text.at(i) != QLatin1Char('='))
        return -1;
    i = skipSpaces(text, i + 1);
    if (i >= text.size() || text.at(i) != QLatin1Char('"'))
        return -1;
    return i + 1;
}

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// The value of the first <meta-data> tag that names `key`: in one tag (from "<meta-data" to the
// next ">"), `android:name="KEY"` and after it `android:value="VALUE"` with a non-empty value; any
// letter case, spaces around "=". Several "<meta-data" before one ">" form one tag, so only the
// first of them needs trying. Written as a single forward walk because the manifest is outside
// input: a regular expression over it backtracks once per unclosed tag, which made a few thousand
// "<meta-data" without ">" take seconds and a few hundred thousand never finish.
std::optional<QString> firstMetaDataValue(const QString& key, const QString& text)
{
    // Example: for `<meta-data android:name="K" android:value="v"/>` and key K, the name's value
    // starts at 25, K is followed by a quote at 26, values are searched from 27, android:value
    // starts at 28, its content at 43, the closing quote is at 44, and "v" is returned.
    static constexpr QLatin1String kTag("<meta-data");
    static constexpr QLatin1String kName("android:name");
    static constexpr QLatin1String kValue("android:value");
    // One search per needle for the whole walk, so each needle's scan only moves forward through
    // the text.
    ForwardSearch tags(text, kTag), tagEnds(text, QLatin1String(">")), names(text, kName), values(text, kValue),
        quotes(text, QLatin1String("\""));

    qsizetype at = 0;
    while (true) {
        const qsizetype tag = tags.from(at);
        if (tag < 0)
            return std::nullopt;
        const qsizetype afterTag = tag + kTag.size();
        // A letter, digit or underscore right after the name makes a longer tag name such as
        // `<meta-data_x`; the scan resumes after it.
        if (afterTag < text.size() && isWordCharacter(text.at(afterTag))) {   // "<meta-dataX" is another tag
            at = afterTag;
            continue;
        }
        qsizetype end = tagEnds.from(afterTag);
        if (end < 0)
            end = text.size();

        qsizetype valueSearch = -1;
        // Each android:name in the tag is tried until one holds exactly the key followed by a
        // quote; KEY inside KEY2 fails the quote test. The bounds test keeps that quote lookup
        // inside the text.
        for (qsizetype name = names.from(afterTag); name >= 0 && name < end; name = names.from(name + 1)) {
            const qsizetype keyStart = attributeValueStart(text, name, kName.size());
            if (keyStart < 0 || keyStart + key.size() >= text.size())
                continue;
            if (QStringView(text).mid(keyStart, key.size()).compare(key, Qt::CaseInsensitive) == 0
                && text.at(keyStart + key.size()) == QLatin1Char('"')) {
                valueSearch = keyStart + key.size() + 1;
                break;
            }
        }
        if (valueSearch >= 0) {
            // Only values after the matching name's closing quote count; an empty value, whose
            // closing quote sits at its start, passes to the next android:value of the tag.
            for (qsizetype value = values.from(valueSearch); value >= 0 && value < end; value = values.from(value + 1)) {
                const qsizetype contentStart = attributeValueStart(text, value, kValue.size());
                if (contentStart < 0)
                    continue;
                const qsizetype closing = quotes.from(contentStart);
                if (closing < 0)
                    return std::nullopt;   // no closing quote anywhere further on
                if (closing > contentStart)
                    return text.mid(contentStart, closing - contentStart);
            }
        }
        // No usable pair in this tag: resume after its '>'.
        at = end + 1;
    }
}

std::optional<QString> firstCapture(const QRegularExpression& pattern, const QString& text)
{
    if (!pattern.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// A captured value, trimmed; nothing when it is empty after trimming.
std::optional<QString> nonEmptyTrimmed(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString trimmed = value->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

using PlistPtr = propertylist::Node;
using propertylist::dictionaryString;

PlistPtr parsePropertyList(const QByteArray& bytes)
{
    return propertylist::parse(bytes);
}

// Values like "$(PRODUCT_BUNDLE_IDENTIFIER)" are build-setting references, not the value.
std::optional<QString> literalValue(const std::optional<QString>& value)
{
    std::optional<QString> trimmed = nonEmptyTrimmed(value);
    // Any '$' rejects the value, not only a leading one: `a.$(X).b` counts as a reference too.
    if (!trimmed || trimmed->contains(QLatin1Char('$')))
        return std::nullopt;
    return trimmed;
}

std::optional<QString> readTextQuietly(const QString& path)
{
    // Missing, special, oversized, unreadable and non-UTF-8 files all give nothing, so these reads
    // never throw.
    const std::optional<QByteArray> bytes = projectfiles::readRegularFile(path);
    if (!bytes)
        return std::nullopt;
    return projectfiles::decodeUtf8(*bytes);
}

PlistPtr readPropertyListQuietly(const QString& path)
{
    const std::optional<QByteArray> bytes = projectfiles::readRegularFile(path);
    // An unreadable file gives a null node, the same as one that does not parse.
    return bytes ? parsePropertyList(*bytes) : nullptr;
}

} // namespace

QString ProjectIdentityReader::readUMENGKey(const QString& root)
{
    // Failures come in this order: missing file, then a file not readable as UTF-8 (SystemError),
    // then no UMENG_KEY declaration, then a value that is only spaces.
    const QString path = join(root, kProductIOS);
    if (!projectfiles::exists(path))
        throw SDKTemplateUpdateError::missingProductIOS(path);
    const QString text = projectfiles::readUtf8TextOrThrow(path);
    const std::optional<QString> capture = firstCapture(umengKeyPattern(), text);
    if (!capture)
        throw SDKTemplateUpdateError::invalidUMENGKey(path);
    const QString value = capture->trimmed();
    if (value.isEmpty())
        throw SDKTemplateUpdateError::emptyUMENGKey(path);
    return value;
}

QString ProjectIdentityReader::readDLBuildID(const QString& root)
{
    // The build id is read from the root's Info.plist, not from an Xcode project; a file that
    // exists but does not parse raises SystemError, not an SDKTemplateUpdateError.
    const QString path = join(root, QStringLiteral("Info.plist"));
    if (!projectfiles::exists(path))
        throw SDKTemplateUpdateError::missingInfoPlist(path);
    const PlistPtr plist = parsePropertyList(projectfiles::readBytesOrThrow(path));
    if (!plist)
        throw SystemError(QStringLiteral("%1: The file is not a valid property list").arg(path));
    const std::optional<QString> value = dictionaryString(plist, "DL_Build_ID");
    if (!value)
        throw SDKTemplateUpdateError::invalidDLBuildID(path);
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty())
        throw SDKTemplateUpdateError::emptyDLBuildID(path);
    return trimmed;
}

QString ProjectIdentityReader::readAndroidManifestMetaData(const QString& key, const QString& root)
{
    // Only the root manifest is read here; the summary also tries
    // app/src/main/AndroidManifest.xml.
    const QString path = join(root, QStringLiteral("AndroidManifest.xml"));
    if (!projectfiles::exists(path))
        throw SDKTemplateUpdateError::missingAndroidManifest(path);
    const QString text = projectfiles::readUtf8TextOrThrow(path);
    const std::optional<QString> capture = firstMetaDataValue(key, text);
    if (!capture)
        throw SDKTemplateUpdateError::invalidAndroidManifestMetaData(key, path);
    const QString value = capture->trimmed();
    if (value.isEmpty())
        throw SDKTemplateUpdateError::emptyAndroidManifestMetaData(key, path);
    return value;
}

namespace {

std::optional<QString> iosBundleId(const QString& root, const PlistPtr& infoPlist)
{
    static thread_local const QRegularExpression bundleIdPattern(
        QStringLiteral(R"re(PRODUCT_BUNDLE_IDENTIFIER\s*=\s*"?([^";]+)"?\s*;)re"));

    const QStringList entries = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                     QDir::Name);
    for (const QString& name : entries) {
        if (QFileInfo(name).suffix() != QLatin1String("xcodeproj"))
            continue;
        const QString pbxproj = join(join(root, name), QStringLiteral("project.pbxproj"));
        // Projects without a project.pbxproj are skipped; the first one that has it ends the loop,
        // whatever its content.
        if (!projectfiles::exists(pbxproj))
            continue;
        // Only the first project counts; when its first bundle id is a reference, fall back to
        // Info.plist rather than looking further.
        if (const std::optional<QString> text = readTextQuietly(pbxproj)) {
            // Example: `PRODUCT_BUNDLE_IDENTIFIER = "$(BASE).game";` captures `$(BASE).game`,
            // which literalValue rejects, so the answer comes from CFBundleIdentifier in
            // Info.plist.
            if (std::optional<QString> bundleId = literalValue(firstCapture(bundleIdPattern, *text)))
                return bundleId;
        }
        break;
    }
    return literalValue(dictionaryString(infoPlist, "CFBundleIdentifier"));
}

std::optional<QString> androidPackage(const QString& root, const std::optional<QString>& manifest)
{
    // The '=' is optional in the first two patterns, so both `namespace "a.b"` and `namespace =
    // "a.b"` match.
    static thread_local const QRegularExpression namespacePattern(QStringLiteral(R"re(namespace\s*=?\s*"([^"]+)")re"));
    static thread_local const QRegularExpression applicationIdPattern(QStringLiteral(R"re(applicationId\s*=?\s*"([^"]+)")re"));
    static thread_local const QRegularExpression packagePattern(QStringLiteral(R"re(package\s*=\s*"([^"]+)")re"));

    // Files are tried in this order and, within each, namespace before applicationId; the first
    // non-empty value wins, and the manifest's package attribute is used only when no build file
    // gave one.
    for (const QLatin1String relative : {QLatin1String("build.gradle"), QLatin1String("build.gradle.kts"),
                                         QLatin1String("app/build.gradle"), QLatin1String("app/build.gradle.kts")}) {
        const std::optional<QString> text = readTextQuietly(join(root, relative));
        if (!text)
            continue;
        if (std::optional<QString> value = nonEmptyTrimmed(firstCapture(namespacePattern, *text)))
            return value;
        if (std::optional<QString> value = nonEmptyTrimmed(firstCapture(applicationIdPattern, *text)))
            return value;
    }
    if (manifest)
        return nonEmptyTrimmed(firstCapture(packagePattern, *manifest));
    return std::nullopt;
}

} // namespace

ProjectSummary ProjectIdentityReader::readProjectSummary(const QString& root)
{
    ProjectSummary summary;
    std::optional<QString> gameId;
    // The iOS side goes first: a game id or a bundle id makes this an iOS summary, and the Android
    // files are then not read.
    if (const std::optional<QString> text = readTextQuietly(join(root, kProductIOS)))
        gameId = nonEmptyTrimmed(firstCapture(umengKeyPattern(), *text));

    const PlistPtr infoPlist = readPropertyListQuietly(join(root, QStringLiteral("Info.plist")));
    const std::optional<QString> bundleId = iosBundleId(root, infoPlist);
    if (gameId || bundleId) {
        // The display name is preferred over the bundle name; both must be literal, not
        // build-setting references.
        std::optional<QString> name = literalValue(dictionaryString(infoPlist, "CFBundleDisplayName"));
        if (!name)
            name = literalValue(dictionaryString(infoPlist, "CFBundleName"));
        return ProjectSummary{gameId.value_or(QString()), name.value_or(QString()), bundleId.value_or(QString())};
    }

    std::optional<QString> manifest = readTextQuietly(join(root, QStringLiteral("AndroidManifest.xml")));
    if (!manifest)
        manifest = readTextQuietly(join(root, QStringLiteral("app/src/main/AndroidManifest.xml")));
    std::optional<QString> androidGameId;
    if (manifest)
        androidGameId = nonEmptyTrimmed(firstMetaDataValue(QStringLiteral("UMENG_APPKEY"), *manifest));
    const std::optional<QString> package = androidPackage(root, manifest);
    // Neither a game id nor a package: the summary stays empty, even when a strings.xml names the
    // app.
    if (!androidGameId && !package)
        return summary;

    static thread_local const QRegularExpression appNamePattern(QStringLiteral(R"re(<string name="app_name">([^<]+)</string>)re"));
    std::optional<QString> name;
    // The first strings.xml with a non-empty app_name wins; a file without one lets the next be
    // tried.
    for (const QLatin1String relative : {QLatin1String("res/values/strings.xml"),
                                         QLatin1String("app/src/main/res/values/strings.xml")}) {
        if (const std::optional<QString> text = readTextQuietly(join(root, relative))) {
            name = nonEmptyTrimmed(firstCapture(appNamePattern, *text));
            if (name)
                break;
        }
    }
    return ProjectSummary{androidGameId.value_or(QString()), name.value_or(QString()), package.value_or(QString())};
}

} // namespace corvane
