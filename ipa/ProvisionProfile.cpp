/*
 * Reads .mobileprovision files into ProvisionProfile values and turns a folder's matching profile
 * into a SigningConfig. loadProfile unwraps the signed envelope with the `security` tool when that
 * tool is executable, otherwise in process with OpenSSL through decodeEnvelope. parseProfile then
 * takes the UUID, first team, bundle identifier, profile kind, embedded certificate names and
 * expiry from the property list. Successful decodes are cached process-wide under a mutex, keyed
 * by path, decoder and file metadata. prepareSigningConfig picks the first fitting profile by
 * name, checks its expiry, installs it into both user profile stores under its UUID, and picks a
 * signing identity from the team's keychain names.
 */
#include "ipa/ProvisionProfile.h"

#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"
#include "ipa/CodeSignIdentity.h"
#include "project/PropertyList.h"
#include "project/PropertyListNodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace corvane {

namespace {

// One message serves every structural rejection, so callers cannot tell which check failed.
const QString kInvalidProfile = QStringLiteral("描述文件缺少有效的签名信息");
const QString kProfileStage = QStringLiteral("SIGN");
// Seconds between the Unix epoch and the property-list epoch (2001-01-01T00:00:00Z).
constexpr qint64 kPlistEpochOffset = 978307200;

// The UUID becomes a file name in the user's profile folders, so it may only hold the characters
// real profile UUIDs use.
const QRegularExpression kSafeUuid(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));

using propertylist::asNode;
using propertylist::boolValue;
using propertylist::child;
using propertylist::stringValue;

// Missing or non-data nodes give nothing; the buffer libplist allocates is copied into the
// QByteArray and then freed.
std::optional<QByteArray> dataValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return std::nullopt;
    char* value = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &value, &length);
    QByteArray bytes(value, qsizetype(length));
    std::free(value);
    return bytes;
}

// Seconds count from the property-list epoch: 0 seconds gives 978307200000 ms, the 2001 epoch
// itself, and 1500 µs truncates to 1 ms.
std::optional<QDateTime> dateValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATE)
        return std::nullopt;
    int32_t seconds = 0;
    int32_t microseconds = 0;
    plist_get_date_val(node, &seconds, &microseconds);
    const qint64 msecs = (qint64(seconds) + kPlistEpochOffset) * 1000 + microseconds / 1000;
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
}

// The number of elements of an array made only of strings, else 0.
int stringArrayCount(plist_t node)
{
    // A single non-string element makes the whole count 0, so a mixed array counts as no devices
    // at all.
    if (!node || plist_get_node_type(node) != PLIST_ARRAY)
        return 0;
    const uint32_t size = plist_array_get_size(node);
    for (uint32_t i = 0; i < size; ++i) {
        if (plist_get_node_type(plist_array_get_item(node, i)) != PLIST_STRING)
            return 0;
    }
    return int(size);
}

// Order decides the kind: get-task-allow wins even over ProvisionsAllDevices, then all-devices
// means enterprise, then any device list means adHoc, else appStore; missing keys count as false
// or 0, and unknown is never returned.
ProvisionProfileType classify(plist_t root)
{
    const bool debug = boolValue(child(child(root, "Entitlements"), "get-task-allow")).value_or(false);
    const int devices = stringArrayCount(child(root, "ProvisionedDevices"));
    if (debug)
        return ProvisionProfileType::development;
    if (boolValue(child(root, "ProvisionsAllDevices")).value_or(false))
        return ProvisionProfileType::enterprise;
    return devices > 0 ? ProvisionProfileType::adHoc : ProvisionProfileType::appStore;
}

// The common names of every embedded developer certificate (a profile may carry several, of
// different kinds); nothing when the key is missing or holds anything but data.
QStringList embeddedCertificateNames(plist_t root)
{
    // All or nothing: one non-data element yields an empty list, while a data element OpenSSL
    // cannot parse throws from certificateCommonNames and fails the whole profile.
    const plist_t certificates = child(root, "DeveloperCertificates");
    if (!certificates || plist_get_node_type(certificates) != PLIST_ARRAY)
        return {};
    for (uint32_t i = 0; i < plist_array_get_size(certificates); ++i) {
        if (plist_get_node_type(plist_array_get_item(certificates, i)) != PLIST_DATA)
            return {};
    }
    QStringList names;
    for (uint32_t i = 0; i < plist_array_get_size(certificates); ++i)
        names << ProvisionProfileReader::certificateCommonNames(*dataValue(plist_array_get_item(certificates, i)));
    return names;
}

// Matching is by startsWith, so "iPhone Distribution: Name (TEAM)" belongs to the distribution
// kind.
const QStringList kDistributionPrefixes = {QStringLiteral("Apple Distribution"), QStringLiteral("iPhone Distribution"),
                                           QStringLiteral("iOS Distribution")};
const QStringList kDevelopmentPrefixes = {QStringLiteral("Apple Development"), QStringLiteral("iPhone Developer"),
                                          QStringLiteral("iOS Development")};

// The kind's prefix a common name starts with, else nothing.
std::optional<QString> prefixOf(const QString& name, const QStringList& prefixes)
{
    // The first prefix in list order wins.
    for (const QString& prefix : prefixes) {
        if (name.startsWith(prefix))
            return prefix;
    }
    return std::nullopt;
}

// Drops the first dot-separated piece: "ABCDE12345.com.example.app" gives "com.example.app" and
// "ABCDE12345.*" gives "*"; empty pieces are skipped, so "A..b" gives "b".
QString bundleIDFromApplicationIdentifier(const QString& identifier)
{
    QStringList pieces = identifier.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        pieces.removeFirst();
    return pieces.join(QLatin1Char('.'));
}

// These deleters let unique_ptr free OpenSSL objects on every exit, thrown exceptions included.
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsDeleter {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

void requireReadableFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable())
        throw SystemError(QStringLiteral("无法读取目录：") + folder);
}

// `security cms -D -i` prints the property list on standard output; standard error may hold
// warnings first ("security: SecPolicySetValue: One or more parameters passed to a function were
// not valid."), which are no part of the profile. Standard error is shown only when the profile
// cannot be read.
struct SecurityDecode {
    QByteArray standardOutput;
    QString standardError;
};

// Both channels are gathered separately; a non-zero status throws with standard error followed by
// any standard output, while on success only standard output is the property list. The stateless
// decoder replaces invalid UTF-8 instead of failing.
SecurityDecode decodeWithSecurity(const QString& security, const QString& path)
{
    QByteArray out;
    QByteArray err;
    const int status = ScriptRunner::runStreamingChannels(
        security, {QStringLiteral("cms"), QStringLiteral("-D"), QStringLiteral("-i"), path}, QString(),
        QProcessEnvironment::systemEnvironment(), [&out](const QByteArray& chunk) { out += chunk; },
        [&err](const QByteArray& chunk) { err += chunk; });
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString errText = decoder.decode(err);
    if (status != 0) {
        QString output = errText;
        if (!out.isEmpty())
            output += QString::fromUtf8(out);
        throw ShellError::commandFailed(status, output);
    }
    return {out, errText.trimmed()};
}

// Decoded profiles by file identity. One export reads the same few profiles many times over
// (choosing, checking, installing, verifying the package), and a studio's profile folder holds
// hundreds: each `security cms -D` is a process of its own. A file whose path, inode, size or
// change times differ is read again, as is every file that failed.
class DecodedProfiles {
public:
    // An empty key, when stat fails, turns off caching for that call. The key joins the absolute
    // path, the decoder path (empty for OpenSSL), inode, size, and modification and change times
    // to the nanosecond, so switching decoders or touching the file misses. Darwin names the
    // timespec fields st_mtimespec and st_ctimespec; elsewhere they are st_mtim and st_ctim.
    static QString keyOf(const QString& path, const QString& decoder)
    {
        struct stat info;
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return {};
#if defined(__APPLE__)
        const auto& modified = info.st_mtimespec;
        const auto& changed = info.st_ctimespec;
#else
        const auto& modified = info.st_mtim;
        const auto& changed = info.st_ctim;
#endif
        return QStringLiteral("%1\n%2\n%3:%4:%5.%6:%7.%8")
            .arg(QFileInfo(path).absoluteFilePath(), decoder)
            .arg(quint64(info.st_ino))
            .arg(qint64(info.st_size))
            .arg(qint64(modified.tv_sec))
            .arg(qint64(modified.tv_nsec))
            .arg(qint64(changed.tv_sec))
            .arg(qint64(changed.tv_nsec));
    }
    // Looks up under the lock and returns a copy, so callers never hold references into the shared
    // table.
    std::optional<ProvisionProfile> find(const QString& key)
    {
        const QMutexLocker lock(&m_mutex);
        const auto it = m_profiles.constFind(key);
        return it == m_profiles.cend() ? std::nullopt : std::optional<ProvisionProfile>(*it);
    }
    void insert(const QString& key, const ProvisionProfile& profile)
    {
        const QMutexLocker lock(&m_mutex);
        // Bounded: a stale entry is never found again (its key has changed), so simply start over.
        if (m_profiles.size() >= 4096)
            m_profiles.clear();
        m_profiles.insert(key, profile);
    }

private:
    QMutex m_mutex;
    QHash<QString, ProvisionProfile> m_profiles;
};

// Built once on first call, as C++ guarantees for function-local statics, and shared by every
// thread.
DecodedProfiles& decodedProfiles()
{
    static DecodedProfiles profiles;
    return profiles;
}

} // namespace

// unknown, and any value outside the enum, falls through to the fallback text after the switch.
QString label(ProvisionProfileType type)
{
    switch (type) {
    case ProvisionProfileType::adHoc:
        return QStringLiteral("AdHoc");
    case ProvisionProfileType::appStore:
        return QStringLiteral("AppStore");
    case ProvisionProfileType::development:
        return QStringLiteral("Development");
    case ProvisionProfileType::enterprise:
        return QStringLiteral("Enterprise");
    case ProvisionProfileType::unknown:
        break;
    }
    return QStringLiteral("未知类型");
}

QString rawValue(CodeSignCertificateType type)
{
    switch (type) {
    case CodeSignCertificateType::appleDistribution:
        return QStringLiteral("Apple Distribution");
    case CodeSignCertificateType::appleDevelopment:
        return QStringLiteral("Apple Development");
    case CodeSignCertificateType::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Only adHoc maps to an adHoc profile; every other export method wants an appStore profile.
ProvisionProfileType profileTypeFor(ExportMethod method)
{
    return method == ExportMethod::adHoc ? ProvisionProfileType::adHoc : ProvisionProfileType::appStore;
}

// The comparison is strict, so a profile expiring exactly at `now` counts as expired; a missing
// date throws with its own message.
void ProvisionProfile::validateExpiration(const QDateTime& now) const
{
    const QString typeLabel = label(profileType);
    if (!expirationDate)
        throw IPAExportError(typeLabel + QStringLiteral(" 描述文件缺少有效的到期时间：") + name);
    if (now < *expirationDate)
        return;
    throw IPAExportError(typeLabel + QStringLiteral(" 描述文件已过期（到期时间：") + formattedExpirationDate()
                         + QStringLiteral("）：") + name);
}

QString ProvisionProfile::validationSummary() const
{
    return label(profileType) + QStringLiteral(" 描述文件校验通过（到期时间：") + formattedExpirationDate()
           + QStringLiteral("）");
}

QString ProvisionProfile::formattedExpirationDate() const
{
    if (!expirationDate)
        return QStringLiteral("未知");
    const QDateTime local = expirationDate->toTimeZone(QTimeZone::systemTimeZone());
    // The localized GMT form: "GMT" for UTC itself, else "GMT+08:00".
    const int offset = local.offsetFromUtc();
    QString zone = QStringLiteral("GMT");
    if (offset != 0) {
        const int minutes = qAbs(offset) / 60;
        zone += (offset > 0 ? QLatin1Char('+') : QLatin1Char('-'))
                + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + zone;
}

ProvisionProfile ProvisionProfileReader::loadProfile(const QString& path)
{
    // Profiles come from downloads and from folders users pick: only a regular file of a sane
    // size is read, so that a link cannot point the reader elsewhere and a device or pipe cannot
    // make it wait forever.
    const QFileInfo info(path);
    // A dangling link does not exist yet is a link, so it falls through and is rejected as invalid
    // rather than missing.
    if (!info.exists() && !info.isSymLink())
        throw SystemError(QStringLiteral("文件不存在：") + path);
    if (info.isSymLink() || !info.isFile() || info.size() > kMaxProfileBytes)
        throw IPAExportError(kInvalidProfile);

    const QString security = Settings::current().tools.path(Tool::security);
    // A security path that is not executable sends the read down the in-process OpenSSL path.
    const bool withSecurity = QFileInfo(security).isExecutable();
    // The decoder is part of the key, so results of the two decoding paths are never mixed.
    const QString key = DecodedProfiles::keyOf(path, withSecurity ? security : QString());
    if (!key.isEmpty()) {
        if (std::optional<ProvisionProfile> known = decodedProfiles().find(key))
            return *known;
    }
    // Only a completed parse is stored; anything that throws never reaches insert, so a failed
    // file is decoded again next time.
    const auto remembered = [&key](ProvisionProfile profile) {
        if (!key.isEmpty())
            decodedProfiles().insert(key, profile);
        return profile;
    };
    if (withSecurity) {
        const SecurityDecode decoded = decodeWithSecurity(security, path);
        try {
            return remembered(parseProfile(decoded.standardOutput));
        } catch (const IPAExportError&) {
            throw;
        } catch (const Error& error) {
            // Not a property list at all: what `security` said on standard error is the clue.
            if (decoded.standardError.isEmpty())
                throw;
            throw Error(error.description() + QLatin1Char('\n') + decoded.standardError);
        }
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SystemError(file.errorString() + QStringLiteral("：") + path);
    // Reading one byte past the cap catches a file that grew beyond it after the size check.
    const QByteArray der = file.read(kMaxProfileBytes + 1);
    if (der.size() > kMaxProfileBytes)
        throw IPAExportError(kInvalidProfile);
    return remembered(parseProfile(decodeEnvelope(der)));
}

QByteArray ProvisionProfileReader::decodeEnvelope(const QByteArray& der)
{
    // The cap also keeps the int cast of the size below in range.
    if (der.isEmpty() || der.size() > kMaxProfileBytes)
        throw IPAExportError(kInvalidProfile);
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(der.constData(), int(der.size())));
    if (!bio)
        throw IPAExportError(kInvalidProfile);
    std::unique_ptr<CMS_ContentInfo, CmsDeleter> cms(d2i_CMS_bio(bio.get(), nullptr));
    // Only signed-data CMS is accepted; the envelope is only parsed here, and its encapsulated
    // content is returned as is.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        throw IPAExportError(kInvalidProfile);
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    // Null content, as in a detached signature, leaves no property list and is rejected.
    if (!content || !*content)
        throw IPAExportError(kInvalidProfile);
    return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)), ASN1_STRING_length(*content));
}

ProvisionProfile ProvisionProfileReader::parseProfile(const QByteArray& plistBytes)
{
    const propertylist::Node node = propertylist::parse(plistBytes);
    // An unparseable property list throws a plain Error, the one case loadProfile may extend with
    // security's standard error.
    if (!node)
        throw Error(QStringLiteral("未能读取数据，因为它的格式不正确。"));
    const plist_t root = asNode(node);
    if (plist_get_node_type(root) != PLIST_DICT)
        throw IPAExportError(kInvalidProfile);

    const std::optional<QString> uuid = stringValue(child(root, "UUID"));
    const std::optional<QString> name = stringValue(child(root, "Name"));
    const plist_t teams = child(root, "TeamIdentifier");
    const plist_t entitlements = child(root, "Entitlements");
    if (!uuid || !name || !teams || plist_get_node_type(teams) != PLIST_ARRAY || plist_array_get_size(teams) == 0
        || !entitlements || plist_get_node_type(entitlements) != PLIST_DICT) {
        throw IPAExportError(kInvalidProfile);
    }
    // Every team entry must be a string, though only the first becomes teamID.
    for (uint32_t i = 0; i < plist_array_get_size(teams); ++i) {
        if (plist_get_node_type(plist_array_get_item(teams, i)) != PLIST_STRING)
            throw IPAExportError(kInvalidProfile);
    }
    const std::optional<QString> team = stringValue(plist_array_get_item(teams, 0));
    const std::optional<QString> applicationIdentifier = stringValue(child(entitlements, "application-identifier"));
    // The UUID must match kSafeUuid because it later names a file, and the application identifier
    // needs a dot for a bundle identifier to remain.
    if (!team || team->isEmpty() || uuid->isEmpty() || !kSafeUuid.match(*uuid).hasMatch() || !applicationIdentifier
        || !applicationIdentifier->contains(QLatin1Char('.'))) {
        throw IPAExportError(kInvalidProfile);
    }

    ProvisionProfile profile;
    profile.uuid = *uuid;
    profile.teamID = *team;
    profile.bundleID = bundleIDFromApplicationIdentifier(*applicationIdentifier);
    profile.name = *name;
    profile.profileType = classify(root);
    profile.certificateNames = embeddedCertificateNames(root);
    profile.certificateType = certificateTypeFromCommonNames(profile.certificateNames);
    // Absent or non-date expiry stays empty, which validateExpiration later rejects.
    profile.expirationDate = dateValue(child(root, "ExpirationDate"));
    return profile;
}

QStringList ProvisionProfileReader::certificateCommonNames(const QByteArray& der)
{
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<X509, X509Deleter> certificate(d2i_X509(nullptr, &data, long(der.size())));
    if (!certificate)
        throw IPAExportError(QStringLiteral("描述文件中的开发者证书无法读取"));
    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    QStringList commonNames;
    int position = -1;
    // Starting at -1 finds the first common-name entry; each later search continues after the last
    // position, so every CN in the subject is collected.
    while ((position = X509_NAME_get_index_by_NID(subject, NID_commonName, position)) >= 0) {
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, position));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, value);
        // An entry that cannot be converted to UTF-8 is skipped rather than failing the
        // certificate.
        if (length >= 0 && utf8)
            commonNames << QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
        OPENSSL_free(utf8);
    }
    return commonNames;
}

CodeSignCertificateType ProvisionProfileReader::certificateType(const QByteArray& der)
{
    return certificateTypeFromCommonNames(certificateCommonNames(der));
}

CodeSignCertificateType ProvisionProfileReader::certificateTypeFromCommonNames(const QStringList& commonNames)
{
    // Distribution is tried across all names first, so a profile holding both kinds counts as
    // distribution.
    for (const QString& name : commonNames) {
        if (prefixOf(name, kDistributionPrefixes))
            return CodeSignCertificateType::appleDistribution;
    }
    for (const QString& name : commonNames) {
        if (prefixOf(name, kDevelopmentPrefixes))
            return CodeSignCertificateType::appleDevelopment;
    }
    return CodeSignCertificateType::unknown;
}

// Unknown certificates give "unknown". Otherwise the first name of the profile's kind that the
// keychain holds is returned in full; failing that, the kind prefix of the first matching name;
// failing that, the kind's raw value. With ["iPhone Distribution: X (T)"] and an empty keychain
// list, the result is "iPhone Distribution".
QString ProvisionProfileReader::codeSignIdentityFor(const ProvisionProfile& profile, const QStringList& keychainNames)
{
    const QStringList& prefixes = profile.certificateType == CodeSignCertificateType::appleDistribution
        ? kDistributionPrefixes
        : kDevelopmentPrefixes;
    if (profile.certificateType == CodeSignCertificateType::unknown)
        return rawValue(profile.certificateType);
    std::optional<QString> generic;
    for (const QString& name : profile.certificateNames) {
        const std::optional<QString> prefix = prefixOf(name, prefixes);
        if (!prefix)
            continue;
        if (keychainNames.contains(name))
            return name;
        if (!generic)
            generic = prefix;
    }
    return generic.value_or(rawValue(profile.certificateType));
}

CodeSignCertificateType ProvisionProfileReader::certificateTypeFromSubjectLine(const QString& subjectLine)
{
    // LibreSSL prints "/CN=Apple Distribution: …", OpenSSL 3 "CN = Apple Distribution: …".
    static const QRegularExpression spacedEquals(QStringLiteral("\\s*=\\s*"));
    // "/CN = Apple Development: …" becomes "/CN=Apple Development: …", so one search handles both
    // printers.
    QString normalized = subjectLine;
    normalized.replace(spacedEquals, QStringLiteral("="));
    for (const QString& prefix : kDistributionPrefixes) {
        if (normalized.contains(QStringLiteral("CN=") + prefix))
            return CodeSignCertificateType::appleDistribution;
    }
    for (const QString& prefix : kDevelopmentPrefixes) {
        if (normalized.contains(QStringLiteral("CN=") + prefix))
            return CodeSignCertificateType::appleDevelopment;
    }
    return CodeSignCertificateType::unknown;
}

QStringList ProvisionProfileReader::listFiles(const QString& folder, const QString& extension)
{
    QStringList files;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // The suffix test is case-sensitive and looks after the last dot; a file named just
        // ".mobileprovision" has that suffix too and is excluded by the second test.
        if (entry.suffix() == extension && entry.fileName() != QLatin1Char('.') + extension)
            files << entry.filePath();
    }
    return files;
}

std::optional<QString> ProvisionProfileReader::findProfileURL(const QStringList& files, ExportMethod method)
{
    // Files are tried in the given order and the first that loads and fits wins; any
    // std::exception from loading skips the file.
    for (const QString& file : files) {
        try {
            if (loadProfile(file).fits(method))
                return file;
        } catch (const std::exception&) {
            // A broken profile is simply not a candidate.
        }
    }
    return std::nullopt;
}

QStringList ProvisionProfileReader::profileStoreFolders(const QString& homeDir)
{
    return {homeDir + QStringLiteral("/Library/MobileDevice/Provisioning Profiles"),
            homeDir + QStringLiteral("/Library/Developer/Xcode/UserData/Provisioning Profiles")};
}

SigningConfig ProvisionProfileReader::prepareSigningConfig(const QString& folder, ExportMethod method, Logger& logger)
{
    requireReadableFolder(folder);
    const std::optional<QString> chosen = findProfileURL(listFiles(folder, QStringLiteral("mobileprovision")), method);
    if (!chosen)
        throw IPAExportError(QStringLiteral("未找到匹配的 mobileprovision"));
    logger.info(QStringLiteral("使用 Provision：") + QFileInfo(*chosen).fileName(), kProfileStage);

    // Loaded again, but served from the cache unless the file changed since findProfileURL read
    // it.
    const ProvisionProfile profile = loadProfile(*chosen);
    profile.validateExpiration(QDateTime::currentDateTimeUtc());

    bool installed = false;
    for (const QString& store : profileStoreFolders(Settings::current().homeDir)) {
        FileOps::makePath(store);
        const QString destination = store + QLatin1Char('/') + profile.uuid + QStringLiteral(".mobileprovision");
        // An existing file under this UUID is kept as is, whatever its content.
        if (FileOps::exists(destination))
            continue;
        // An installed profile is never copied again, so it must never be left half written (a
        // full disk): it takes its name only when complete.
        FileOps::copyFileReplacing(*chosen, destination);
        installed = true;
    }
    if (installed)
        logger.info(QStringLiteral("已安装 Provisioning Profile：") + profile.name, kProfileStage);

    SigningConfig config;
    config.teamID = profile.teamID;
    config.bundleID = profile.bundleID;
    config.provisioningUUID = profile.uuid;
    config.profileName = profile.name;
    config.exportMethod = method;
    // xcodebuild must find the identity it is given: the certificate's own full name where the
    // keychain holds it (an "iPhone Distribution: …" certificate matches no "Apple Distribution"
    // selector). A keychain that cannot be listed leaves the generic name of the certificate's kind.
    QStringList keychainNames;
    // Only identities of the profile's team count; a failing listing is swallowed and leaves the
    // list empty.
    try {
        for (const CodeSignIdentity& identity : listIdentities()) {
            if (identity.teamID == profile.teamID)
                keychainNames << identity.name;
        }
    } catch (const std::exception&) {
    }
    config.codeSignIdentity = codeSignIdentityFor(profile, keychainNames);
    return config;
}

} // namespace corvane
