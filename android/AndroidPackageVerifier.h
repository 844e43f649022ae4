#pragma once

#include "core/Cancellation.h"
#include "core/PackageVerification.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// Checks an APK or AAB before it is handed over: that it is signed (APK: the v2/v3 signing block
// and/or the v1 JAR signature; AAB: the JAR signature), the signer's certificate, and what its
// compiled manifest says (package, versionName, versionCode, debuggable) against what the export
// was given. Where the Android SDK's build-tools hold apksigner, an APK is also checked by
// `apksigner verify --print-certs`, and its verdict is one of the checks.
//
// Reads the package in process (our own zip and manifest readers); blocks while apksigner runs,
// so it is called on a job's worker thread or from the command line.

struct AndroidVerifyOptions {
    // The SDK whose build-tools may hold apksigner. None: the SDK the Android export would find
    // (never downloaded); empty: do not run apksigner.
    std::optional<QString> sdkRoot;
    // The JDK apksigner runs on (JAVA_HOME and first on PATH); empty: the environment's.
    QString javaHome;
    // Stops a running apksigner (the export was cancelled).
    CancelToken cancel;
};

// `expectations`: what the export was given (versions; `release` makes a debuggable or unsigned
// package a failure). Without them, the package is described and checked for what any package
// handed over must be (signed, not debuggable).
PackageReport verifyAndroidPackage(const QString& path, const std::optional<PackageExpectations>& expectations);
PackageReport verifyAndroidPackage(const QString& path, const std::optional<PackageExpectations>& expectations,
                                   const AndroidVerifyOptions& options);

// The apksigner of the newest build-tools of `sdkRoot` (build-tools/<version>/apksigner), or none.
std::optional<QString> findApksigner(const QString& sdkRoot);

// What `apksigner verify --print-certs` answered.
struct ApksignerVerdict {
    bool verified = false;
    QStringList certificateSha256;   // lower-case hex, per signer, as printed
    QString message;                 // the first error line when it does not verify
};
// Reads apksigner's answer (exit status and merged output).
ApksignerVerdict parseApksignerOutput(int exitStatus, const QString& output);

} // namespace corvane
