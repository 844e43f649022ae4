#pragma once

// The verification report of a package we hand over (IPA, APK, AAB): what the package is, what it
// says about itself (identity, versions, signing) and one verdict per check. The same report is
// written to the log (one ✅/⚠️/❌ line per check), into the export's report file and, by
// `corvane-cli verify --json`, to standard output. The readers of each package kind fill it; this
// file knows nothing about any package format.

#include "core/Error.h"
#include "core/Logger.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

enum class CheckVerdict { ok, warning, failure };

// "✅", "⚠️", "❌".
QString verdictMark(CheckVerdict verdict);
// "ok", "warning", "failure": the verdict in the report file.
QString verdictName(CheckVerdict verdict);

struct PackageCheck {
    QString id;      // stable key of the check, e.g. "bundle-id", "profile-expiry", "apk-signature"
    CheckVerdict verdict = CheckVerdict::ok;
    QString text;    // the Chinese line without its mark

    // The log line: mark, space, text.
    QString line() const { return verdictMark(verdict) + QLatin1Char(' ') + text; }

    bool operator==(const PackageCheck&) const = default;
};

struct PackageReport {
    QString file;             // absolute path of the package
    QString kind;             // "ipa" | "apk" | "aab"
    qint64 size = 0;          // bytes
    QString sha256;           // lower-case hex of the whole file
    QJsonObject identity;     // e.g. bundleIdentifier / package, displayName, executable
    QJsonObject versions;     // e.g. version + build, versionName + versionCode
    QJsonObject signing;      // e.g. profile, team, certificate digests, signature schemes
    QList<PackageCheck> checks;

    // Any check failed.
    bool failed() const;
    // Any check warns.
    bool warned() const;
    // The first failed check, if any: its text is the export's failure message.
    std::optional<PackageCheck> firstFailure() const;

    void add(const QString& id, CheckVerdict verdict, const QString& text) { checks.append({id, verdict, text}); }
    void ok(const QString& id, const QString& text) { add(id, CheckVerdict::ok, text); }
    void warn(const QString& id, const QString& text) { add(id, CheckVerdict::warning, text); }
    void fail(const QString& id, const QString& text) { add(id, CheckVerdict::failure, text); }

    // {"file","kind","size","sha256","identity","versions","signing","checks":[{"id","verdict","text"}],"failed"}.
    QJsonObject toJson() const;
    // The heading line naming the package, then one line per check.
    QStringList lines() const;

    // A report for the file at `path`, with its size and SHA-256 filled in. A file that cannot be
    // read gets a failed "file" check saying so (size 0, empty digest).
    static PackageReport forFile(const QString& path, const QString& kind);
};

// What the export wrote into the package or was given, so that the package can be compared with
// it. Fields left empty are not checked: `corvane-cli verify` of a package we did not build has no
// expectations at all. Both the IPA and the Android exports fill it.
struct PackageExpectations {
    QString identifier;      // bundle identifier (IPA) or application id / package (APK, AAB)
    QString version;         // CFBundleShortVersionString (IPA) or versionName (Android)
    QString build;           // CFBundleVersion (IPA) or versionCode (Android)
    QString displayName;     // CFBundleDisplayName (IPA); the app label where the reader knows it
    QString profileUUID;     // IPA: the provisioning profile the job chose
    QString teamID;          // IPA: the signing team
    QString method;          // IPA: "ad-hoc" or "app-store-connect"; Android: empty
    bool release = true;     // a release package (Android: debuggable is a failure); IPA exports are release

    bool operator==(const PackageExpectations&) const = default;
};

// A verification found a ❌: the export fails with the check's text.
class PackageVerificationError : public DomainError {
public:
    explicit PackageVerificationError(const QString& message)
        : DomainError(QStringLiteral("PackageVerification"), -1, message) {}
};

namespace verification {

// The stage of the verification lines in a job's log.
inline const QString kStage = QStringLiteral("VERIFY");

// Writes the report's lines to `logger`: the heading at info, then each check at info (✅), warn
// (⚠️) or error (❌).
void logReport(Logger& logger, const PackageReport& report, const QString& stage = kStage);

// The report file of one export: {"generatedAt": ISO time, "failed": bool, "packages": [...]}.
QJsonObject reportDocument(const QList<PackageReport>& reports, const QDateTime& when);

// "verification_<yyMMddHHmmss>.json".
QString reportFileName(const QDateTime& when);

// Writes the report file into `folder` atomically and returns its path. Throws SystemError when
// it cannot be written.
QString writeReportFile(const QString& folder, const QList<PackageReport>& reports,
                        const QDateTime& when = QDateTime::currentDateTime());

// Throws PackageVerificationError with the text of the first ❌ of `reports`, if there is one.
void throwIfFailed(const QList<PackageReport>& reports);

// Lower-case hex SHA-256 of a file, read in pieces; nothing when it cannot be read.
std::optional<QString> fileSha256(const QString& path);

} // namespace verification

} // namespace corvane
