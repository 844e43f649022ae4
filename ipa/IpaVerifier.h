#pragma once

// Checks an IPA before it is handed over, in process and without any macOS tool: its one app,
// the app's Info.plist, executable and code-signature folder, the embedded provisioning profile
// and the entitlements the executable was signed with, compared with each other and with what
// the export chose and wrote.

#include "core/PackageVerification.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace corvane {

class IpaVerifier {
public:
    // Caps on what is unpacked from one IPA.
    static constexpr qint64 kMaxInfoPlistBytes = 4 * 1024 * 1024;
    static constexpr qint64 kMaxExecutableBytes = 4LL * 1024 * 1024 * 1024;
    // A profile that expires sooner than this is worth a warning.
    static constexpr int kExpiryWarningDays = 30;

    // The report of the IPA at `path`. Without expectations (a package we did not build) the
    // package is only checked against itself: Info.plist against the profile, the signature
    // against the profile, the profile's expiry.
    static PackageReport verify(const QString& path, const std::optional<PackageExpectations>& expected,
                                const QDateTime& now = QDateTime::currentDateTimeUtc());

    // Whether `profileBundleID` (from a profile: exact, "*" or "prefix.*") admits `bundleID`.
    static bool bundleIDMatches(const QString& profileBundleID, const QString& bundleID);
};

} // namespace corvane
