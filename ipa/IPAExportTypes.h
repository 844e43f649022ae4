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

// Everything one export run needs.
struct IPAExportConfig {
    XcodeProjectInfo project;
    AppBuildInfo appInfo;
    QList<SigningConfig> signings;   // in the order of export
    QString outputDir;

    bool operator==(const IPAExportConfig&) const = default;
};

} // namespace corvane
