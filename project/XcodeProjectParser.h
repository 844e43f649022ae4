#pragma once

#include "core/Error.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

// Where an iOS project's Xcode project is and which scheme is used.
struct XcodeProjectInfo {
    QString projectFolder;   // the project root folder
    QString xcodeprojPath;   // the .xcodeproj bundle found in it
    QString scheme;          // the chosen scheme name

    bool operator==(const XcodeProjectInfo&) const = default;
};

// The app facts the IPA export shows and writes back.
struct AppBuildInfo {
    QString displayName;
    QString marketingVersion;
    QString buildNumber;

    bool operator==(const AppBuildInfo&) const = default;
};

// Failures of the Xcode project reader: domain "XcodeProjectParser", code -1, the message as text.
class XcodeProjectParserError : public DomainError {
public:
    explicit XcodeProjectParserError(const QString& message)
        : DomainError(QStringLiteral("XcodeProjectParser"), -1, message) {}
};

// Answers the IPA export's questions about an iOS project and writes the app facts back.
// Reading runs small Ruby programs (resources/scripts/xcodeproj_*.rb, passed with "-e") on the
// project; writing runs the script ipa_update_project_info.rb. Stateless; every operation blocks
// while Ruby runs, so callers use a background thread.
class XcodeProjectParser {
public:
    // The first .xcodeproj of `folder` (hidden entries included, in name order) and the scheme:
    // `preferredScheme` when given, else the first of the scheme list.
    static XcodeProjectInfo locateProject(const QString& folder,
                                          const std::optional<QString>& preferredScheme = std::nullopt);

    // The scheme names of the folder's project (may be empty).
    static QStringList availableSchemes(const QString& folder);

    // Shared and user scheme files, sorted and unique; without any, the application targets.
    static QStringList schemeNames(const QString& xcodeprojPath);

    static AppBuildInfo readAppInfo(const QString& folder,
                                    const std::optional<QString>& preferredScheme = std::nullopt);

    // The Release bundle identifier of the scheme's application target; it must be concrete
    // (no "$") and contain a dot.
    static QString readBundleIdentifier(const QString& folder,
                                        const std::optional<QString>& preferredScheme = std::nullopt);

    // Writes the three values through ipa_update_project_info.rb. The script's output is the
    // error message when it fails.
    static void updateAppInfo(const QString& xcodeprojPath, const QString& scheme, const AppBuildInfo& info);

    // Runs Ruby with `arguments` ("-e", program text, program arguments...) and returns its
    // standard output. A non-zero exit throws XcodeProjectParserError with the standard error
    // text (else the standard output, else "ruby 执行失败"); a failed start throws SystemError.
    static QString runRubySnippet(const QStringList& arguments);

    // The text of one of the reading programs shipped in resources/scripts ("xcodeproj_target_list"…).
    static QString programText(const QString& name);
};

} // namespace corvane
