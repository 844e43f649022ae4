#pragma once

// Builds signed iOS apps and IPAs for tests, laid out as Xcode's export writes them:
// Payload/<name>.app with Info.plist, a Mach-O executable carrying a code signature (code
// directory with identifier and team, the signed entitlements, a CMS slot), the
// _CodeSignature/CodeResources seal and embedded.mobileprovision. The Mach-O layout follows
// Apple's published <mach-o/loader.h>, <mach-o/fat.h> and the code-signing blob formats of
// <Kernel/kern/cs_blobs.h>; nothing here is cryptographically valid, which no reader of ours
// checks. Used by the tests and by the xcodebuild stand-in, so it needs Qt Core only.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace corvane::test {

inline constexpr quint32 kCpuArm64 = 0x0100000c;
inline constexpr quint32 kCpuArmV7 = 12;
inline constexpr quint32 kCpuSubtypeArmV7 = 9;
inline constexpr quint32 kCpuX86_64 = 0x01000007;

struct MachOSliceLayout {
    quint32 cpuType = kCpuArm64;
    quint32 cpuSubtype = 0;
    bool signature = true;                    // write LC_CODE_SIGNATURE and the signature
    QString identifier;                       // the code directory's identifier
    QString teamID;                           // the code directory's team (empty: none)
    std::optional<QByteArray> entitlements;   // the XML entitlements blob (none: no blob)
};

// One slice: a thin 64-bit little-endian executable; more: a fat file of them.
QByteArray makeMachO(const QList<MachOSliceLayout>& slices);

// The entitlements codesign signs an app with from its profile: application-identifier
// (TEAM.bundle), com.apple.developer.team-identifier, get-task-allow, keychain-access-groups.
QByteArray entitlementsPlist(const QString& applicationIdentifier, const QString& teamID, bool getTaskAllow);

struct AppSignature {
    QString bundleID;
    QString teamID;
    bool getTaskAllow = false;
    QByteArray profile;         // bytes of embedded.mobileprovision (empty: none embedded)
    QList<quint32> cpuTypes = {kCpuArm64};
    bool codeResources = true;  // write _CodeSignature/CodeResources
};

// Signs the app folder `appDir` as codesign does on export: rewrites the executable named
// `executable` as a signed Mach-O, embeds the profile and writes the CodeResources seal over the
// folder's files. False with `error` set when a file cannot be written.
bool signApp(const QString& appDir, const QString& executable, const AppSignature& signature, QString* error);

// Zips the folder `stagingDir` (holding Payload/) into `ipaPath` with `zipTool` ("zip -qry").
bool zipPayload(const QString& stagingDir, const QString& ipaPath, const QString& zipTool, QString* error);

// The XML Info.plist of an app (CFBundleDisplayName left out when `displayName` is empty).
QByteArray infoPlist(const QString& executable, const QString& bundleID, const QString& displayName,
                     const QString& version, const QString& build);

} // namespace corvane::test
