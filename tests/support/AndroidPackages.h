#pragma once

#include "support/ZipBuilder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::test {

// Android packages for tests: compiled manifests from small encoders that follow the formats'
// public descriptions (Debian has no platform jar for aapt), and APKs and AABs signed with the
// real signing tools (apksigner, zipalign, jarsigner, keytool from Debian's packages).

// What the encoded manifest says.
struct ManifestFields {
    QString packageName = QStringLiteral("com.zeq.game");
    std::optional<QString> versionName = QStringLiteral("1.2.3");
    std::optional<qint64> versionCode = 45;
    std::optional<bool> debuggable;              // <application android:debuggable>; absent by default
    QString minSdkVersion = QStringLiteral("21");
    bool utf8 = true;                            // the string pool's encoding (aapt2 writes UTF-8)
    bool resourceMap = true;                     // without: attributes are known by name only
    bool versionNameAsReference = false;         // android:versionName="@string/…"
};

// AndroidManifest.xml in binary XML (string pool, resource map, namespace and element chunks).
QByteArray encodeBinaryManifest(const ManifestFields& wanted);
// base/manifest/AndroidManifest.xml of an AAB: aapt2's XmlNode protocol buffer.
QByteArray encodeProtoManifest(const ManifestFields& wanted);

// The signing tools on this machine; empty paths where one is missing.
struct AndroidSigningTools {
    QString apksigner, zipalign, keytool, jarsigner;
    static AndroidSigningTools find();
    // Empty when all are there; else which are missing, for a skip message.
    QString missing() const;
};

// Skips the current test, naming the missing tools, when the signing tools are absent.
#define CORVANE_SKIP_WITHOUT_ANDROID_SIGNING_TOOLS()                                                                       \
    do {                                                                                                                   \
        const QString missingTools_ = ::corvane::test::AndroidSigningTools::find().missing();                              \
        if (!missingTools_.isEmpty())                                                                                      \
            GTEST_SKIP() << "Android signing tools missing (" << missingTools_.toStdString()                               \
                         << "): install the Debian packages apksigner, zipalign and openjdk-17-jdk-headless";              \
    } while (false)

// Makes a PKCS#12 keystore at `path` with keytool: one key, alias "release", passwords "android".
QString makeKeystore(const QString& path, const QString& dname = QStringLiteral("CN=Zeq Games Release, O=Zeq Games, C=CN"));
// A PKCS#12 keystore made by keytool with one key (alias "release", passwords "android"), one per
// subject for the whole build tree (made once, shared by every test process; never change it).
// `dname` picks the certificate's subject (a second signer).
QString releaseKeystore(const QString& dname = QStringLiteral("CN=Zeq Games Release, O=Zeq Games, C=CN"));
// The SHA-256 of the keystore's certificate as keytool prints it ("AB:CD:…").
QByteArray keystoreCertificateSha256(const QString& keystore);

enum class ApkSigning { none, v1v2v3, v2v3, v1 };

// An APK at `path` with the manifest of `wanted`, a classes.dex and a resource, zip-aligned and
// signed by apksigner with the schemes asked for (--min-sdk-version 21 or, for v2/v3 only, 24).
// Throws std::runtime_error with the tool's output when a tool fails.
QString writeApk(const QString& path, const ManifestFields& wanted, ApkSigning signing, const QString& keystore = QString());
// An AAB at `path` (base/manifest/AndroidManifest.xml in protobuf form, dex, BundleConfig.pb),
// signed by jarsigner when `sign` is set.
QString writeAab(const QString& path, const ManifestFields& wanted, bool sign, const QString& keystore = QString());

} // namespace corvane::test
