#pragma once

// The values the IPA export passes between its steps: the export methods, the signing of one
// method and the whole export configuration. The project and app facts come from the Xcode
// project reader (project/XcodeProjectParser.h).

#include "project/XcodeProjectParser.h"

#include <QList>
#include <QString>
#include <optional>

namespace corvane {

// How an IPA is signed and distributed. The order of the cases is the fixed order in which the
// export walks the methods.
enum class ExportMethod { adHoc, appStore };

// Both methods, in walking order.
QList<ExportMethod> allExportMethods();

// The export options' `method` ("ad-hoc", "app-store-connect"); also part of file names and log lines.
QString rawValue(ExportMethod method);

// The method's name in messages ("AdHoc", "AppStore").
QString label(ExportMethod method);

// The method of a raw value; any other text names no method.
std::optional<ExportMethod> exportMethodFromRawValue(const QString& raw);

// The signing of one export method, normally made from the chosen, installed profile.
struct SigningConfig {
    QString teamID;
    QString bundleID;
    QString provisioningUUID;
    QString profileName;
    ExportMethod exportMethod = ExportMethod::adHoc;
    QString codeSignIdentity;   // "Apple Distribution", "Apple Development" or "unknown"

    bool operator==(const SigningConfig&) const = default;
};

// The version `xcodebuild -version` reports ("Xcode 15.4" / "Build version 15F31d").
struct XcodeVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    QString build;   // may be empty

    // From the two lines of `xcodebuild -version`; nothing when the first line names no version.
    static std::optional<XcodeVersion> parse(const QString& output);
    QString text() const;   // "15.4", "16.2", "26.0.1"
    bool atLeast(int wantedMajor, int wantedMinor) const
    {
        return major != wantedMajor ? major > wantedMajor : minor >= wantedMinor;
    }

    bool operator==(const XcodeVersion&) const = default;
};

// The Xcode an export builds with: its developer folder (the DEVELOPER_DIR of every xcodebuild
// run; empty: left to xcodebuild) and its version, when it could be read.
struct XcodeToolchain {
    QString developerDir;
    std::optional<XcodeVersion> version;

    bool operator==(const XcodeToolchain&) const = default;
};

// The export options' `method` for `method` on the given Xcode: "ad-hoc"/"app-store" before
// Xcode 15.3, "ad-hoc"/"app-store-connect" on 15.3, "release-testing"/"app-store-connect" from
// 15.4 on (Xcode 26 refuses the old names). Without a known version: the raw values.
QString exportOptionsMethod(ExportMethod method, const std::optional<XcodeVersion>& version);

// Everything one export run needs.
struct IPAExportConfig {
    XcodeProjectInfo project;
    AppBuildInfo appInfo;
    QList<SigningConfig> signings;   // in the order of export
    QString outputDir;
    // The Xcode to build with, when the caller has found it already (before writing to the
    // project); otherwise the executor finds it itself.
    std::optional<XcodeToolchain> toolchain;

    bool operator==(const IPAExportConfig&) const = default;
};

} // namespace corvane
