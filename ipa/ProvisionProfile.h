#pragma once

// Provisioning profiles (.mobileprovision): decoding, classification, expiry, choosing the profile
// of an export method out of a signing folder and installing it where Xcode looks for profiles.

#include "core/Error.h"
#include "ipa/IPAExportTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

class Logger;

// Failures of the IPA export's signing checks: domain "IPAExport", code -1, the message as text.
class IPAExportError : public DomainError {
public:
    explicit IPAExportError(const QString& message) : DomainError(QStringLiteral("IPAExport"), -1, message) {}
};

enum class ProvisionProfileType { adHoc, appStore, development, enterprise, unknown };

// "AdHoc", "AppStore", "Development", "Enterprise", "未知类型".
QString label(ProvisionProfileType type);

// The kind of the signing certificate a profile embeds. The raw value doubles as the code-signing
// identity name of the export.
enum class CodeSignCertificateType { appleDistribution, appleDevelopment, unknown };

// "Apple Distribution", "Apple Development", "unknown".
QString rawValue(CodeSignCertificateType type);

// The profile type that an export method signs with (ad-hoc with an ad-hoc profile, App Store with
// an App Store profile).
ProvisionProfileType profileTypeFor(ExportMethod method);

struct ProvisionProfile {
    QString uuid;       // never empty
    QString teamID;     // first TeamIdentifier; never empty
    QString bundleID;   // application identifier without the team prefix; may be "*" or end in ".*"
    QString name;       // may be empty
    ProvisionProfileType profileType = ProvisionProfileType::unknown;
    CodeSignCertificateType certificateType = CodeSignCertificateType::unknown;
    std::optional<QDateTime> expirationDate;
    // The common names of the embedded developer certificates, in the profile's order.
    QStringList certificateNames;

    // Throws IPAExportError when the date is missing or not after `now` (equal counts as expired).
    void validateExpiration(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
    // "<label> 描述文件校验通过（到期时间：<date>）".
    QString validationSummary() const;
    // "yyyy-MM-dd HH:mm:ss ZZZZ" in the system time zone, "未知" without a date.
    QString formattedExpirationDate() const;
    // Whether this profile signs exports of `method`.
    bool fits(ExportMethod method) const { return profileType == profileTypeFor(method); }

    bool operator==(const ProvisionProfile&) const = default;
};

// Reading profiles. Every operation blocks (child processes, file reads) and runs on a worker thread.
class ProvisionProfileReader {
public:
    // Profiles larger than this are refused before they are decoded.
    static constexpr qint64 kMaxProfileBytes = 4 * 1024 * 1024;

    // Decodes one .mobileprovision file (a regular file; links and folders are refused): with
    // `security cms -D -i` where that program exists, else the CMS envelope is opened in process.
    // Throws IPAExportError, ShellError, SystemError or the property-list reader's error.
    static ProvisionProfile loadProfile(const QString& path);

    // The content of a profile's CMS signed-data envelope, as `security cms -D` prints it (no trust
    // decision is made). Throws IPAExportError when the bytes are no such envelope.
    static QByteArray decodeEnvelope(const QByteArray& der);

    // Builds the record from a decoded property list (XML or binary).
    static ProvisionProfile parseProfile(const QByteArray& plistBytes);

    // The subject's common names of a DER certificate. Throws IPAExportError for bytes that are
    // no certificate.
    static QStringList certificateCommonNames(const QByteArray& der);
    // The certificate type of a DER certificate, read from its subject's common name.
    static CodeSignCertificateType certificateType(const QByteArray& der);
    // The same from common names already read: distribution wins over development. Apple names
    // the kinds "Apple Distribution"/"iPhone Distribution"/"iOS Distribution" and "Apple
    // Development"/"iPhone Developer"/"iOS Development".
    static CodeSignCertificateType certificateTypeFromCommonNames(const QStringList& commonNames);

    // The identity xcodebuild archives with for `profile`: the full name of the first of its
    // certificates of the profile's kind that the keychain holds (`keychainNames`); without one,
    // the kind's generic selector as that certificate names it ("Apple Distribution", "iPhone
    // Distribution", …); "unknown" for a profile without certificates of a known kind.
    static QString codeSignIdentityFor(const ProvisionProfile& profile, const QStringList& keychainNames);
    // The same from an `openssl x509 -noout -subject` line in either printed form
    // ("/CN=Apple Distribution: …" or "CN = Apple Distribution: …").
    static CodeSignCertificateType certificateTypeFromSubjectLine(const QString& subjectLine);

    // The folder's direct entries whose extension is exactly `extension` (no dot, case-sensitive),
    // in name order. An unreadable folder gives an empty list.
    static QStringList listFiles(const QString& folder, const QString& extension);

    // The first of `files` that loads and whose type fits `method`; broken files are skipped.
    static std::optional<QString> findProfileURL(const QStringList& files, ExportMethod method);

    // Picks the folder's profile for `method`, checks its expiry, installs it into the user's
    // profile folders (never overwriting) and returns the export's signing configuration.
    static SigningConfig prepareSigningConfig(const QString& folder, ExportMethod method, Logger& logger);

    // Where profiles are installed: "Library/MobileDevice/Provisioning Profiles" and, for Xcode 16
    // and later, "Library/Developer/Xcode/UserData/Provisioning Profiles" under the home folder.
    static QStringList profileStoreFolders(const QString& homeDir);
};

} // namespace corvane
