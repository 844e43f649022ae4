#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// What a built package's manifest says about the app: read from the compiled forms a package
// carries, the binary XML of an APK's AndroidManifest.xml and the protocol-buffer XML of an
// AAB's base/manifest/AndroidManifest.xml. Both readers take outside bytes: sizes, counts and
// nesting are bounded, and malformed input is refused with a message.
struct PackageManifest {
    QString packageName;
    QString versionCode;                 // decimal; empty when the manifest has none
    QString versionName;                 // empty when the manifest has none
    std::optional<bool> debuggable;      // <application android:debuggable>; none when absent
    QString minSdkVersion;               // <uses-sdk android:minSdkVersion>; empty when absent
    // Attributes whose value is a resource reference ("@0x7f0e001a"): the manifest alone does not
    // tell their value. Names as in the source manifest, e.g. "android:versionName".
    QStringList unresolved;
};

inline constexpr qint64 kMaxPackageManifestSize = 8 * 1024 * 1024;
inline constexpr int kMaxManifestDepth = 128;
inline constexpr int kMaxManifestNodes = 200000;

// The binary XML (AXML) form: string pool (UTF-8 or UTF-16), resource map, elements.
std::optional<PackageManifest> readBinaryManifest(const QByteArray& data, QString* error);
// aapt2's protocol-buffer XML form (XmlNode messages).
std::optional<PackageManifest> readProtoManifest(const QByteArray& data, QString* error);

} // namespace corvane
