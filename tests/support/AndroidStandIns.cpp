/*
 * Prepares files for Android export tests. installGradlewStandIn copies the gradlew script from
 * tests/support/standins into a project with a .gradlew-standin-tools file naming the
 * corvane-fixtures packager and a keystore, and gradlewCalls reads back .gradlew-calls. It also
 * serves small JDK, Gradle and SDK zip archives from a DevBackend, writes gradle-wrapper
 * properties and creates a template Android project with versions patched into its manifest.
 */
#include "support/AndroidStandIns.h"

#include "support/AndroidPackages.h"

#include "support/DevBackend.h"
#include "support/TemplateProjectBuilder.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

namespace corvane::test {

// Returns the shared keystore only when all four signing tools are present; otherwise it returns a
// path in a temporary directory that lives until the process exits, and no file is created there.
QString standInKeystorePath()
{
    // The build tree's shared release key. Without the signing tools the packager is never asked
    // to sign, so a path of the process's own is enough.
    if (AndroidSigningTools::find().missing().isEmpty())
        return releaseKeystore();
    static QTemporaryDir dir;
    return dir.path() + QStringLiteral("/standin-release.p12");
}

QString installGradlewStandIn(const QString& projectRoot)
{
    const QString target = projectRoot + QStringLiteral("/gradlew");
    writeFile(target, readFile(sourceDir() + QStringLiteral("/tests/support/standins/gradlew")));
    // Adds execute bits for owner, group and others so the project can run the script.
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    // Two key=value lines, packager and keystore, each ending in a newline.
    writeFile(projectRoot + QStringLiteral("/.gradlew-standin-tools"),
              (QStringLiteral("packager=") + binaryDir() + QStringLiteral("/corvane-fixtures\nkeystore=") + standInKeystorePath()
               + QLatin1Char('\n'))
                  .toUtf8());
    return target;
}

QStringList gradlewCalls(const QString& projectRoot)
{
    // Drops empty lines, so a trailing newline adds no entry.
    return QString::fromUtf8(readFile(projectRoot + QStringLiteral("/.gradlew-calls"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<ZipEntry> jdkArchiveEntries(const QString& top)
{
    // An empty top puts entries at Contents/Home/bin/java; top jdk gives
    // jdk/Contents/Home/bin/java.
    const QString home = (top.isEmpty() ? QString() : top + QLatin1Char('/')) + QStringLiteral("Contents/Home/");
    return {
        {home + QStringLiteral("bin/java"), "#!/bin/sh\necho 'openjdk version \"17.0.12\"'\n"},
        {home + QStringLiteral("release"), "JAVA_VERSION=\"17.0.12\"\nIMPLEMENTOR=\"Test\"\n"},
        {home + QStringLiteral("lib/modules"), QByteArray(4096, '\x2a')},
        // Real JDK archives carry links that stay inside them.
        {home + QStringLiteral("lib/libjli.dylib"), "../lib/modules", true},
    };
}

QList<ZipEntry> gradleArchiveEntries(const QString& top)
{
    return {
        {top + QStringLiteral("/bin/gradle"), "#!/bin/sh\necho 'Gradle 8.10.1'\n"},
        {top + QStringLiteral("/lib/gradle-launcher-8.10.1.jar"), "PK\x03\x04"},
    };
}

QList<ZipEntry> sdkArchiveEntries(const QString& top)
{
    return {
        {top + QStringLiteral("/platforms/android-34/android.jar"), "PK\x03\x04"},
        {top + QStringLiteral("/build-tools/34.0.0/aapt2"), "#!/bin/sh\n"},
        {top + QStringLiteral("/licenses/android-sdk-license"), "24333f8a63b6825ea9c5514f83c2829b004d1fee\n"},
    };
}

void putAndroidToolArchives(DevBackend& backend)
{
    // Each zip is built with its builder's default top argument and stored under a sdk/ name on
    // the backend's CDN.
    backend.putCdnFile(QStringLiteral("sdk/jdk-17.zip"), makeZip(jdkArchiveEntries()));
    backend.putCdnFile(QStringLiteral("sdk/gradle-8.10.1-bin.zip"), makeZip(gradleArchiveEntries()));
    backend.putCdnFile(QStringLiteral("sdk/android_sdk.zip"), makeZip(sdkArchiveEntries()));
}

QString providedGradleDistributionUrl(const QString& type)
{
    // type fills the suffix: bin gives gradle-8.10.1-bin.zip.
    return QStringLiteral("https://services.gradle.org/distributions/gradle-8.10.1-%1.zip").arg(type);
}

void writeWrapperProperties(const QString& projectRoot, const QString& distributionUrl)
{
    QString escaped = distributionUrl;
    escaped.replace(QStringLiteral(":"), QStringLiteral("\\:"));
    writeFile(projectRoot + QStringLiteral("/gradle/wrapper/gradle-wrapper.properties"),
              QStringLiteral("distributionBase=GRADLE_USER_HOME\ndistributionPath=wrapper/dists\ndistributionUrl=%1\n"
                             "networkTimeout=10000\nvalidateDistributionUrl=true\nzipStoreBase=GRADLE_USER_HOME\n"
                             "zipStorePath=wrapper/dists\n")
                  .arg(escaped)
                  .toUtf8());
}

QString writeAndroidExportProject(const QString& root, const QString& versionName, const QString& versionCode,
                                  const QString& appName)
{
    // Builds the template first, then patches its manifest, then writes the wrapper properties and
    // installs gradlew.
    TemplateProjectBuilder::android(root).appName(appName).build();
    // The generated manifest has no versions; put them where a template project has them.
    const QString manifest = root + QStringLiteral("/AndroidManifest.xml");
    QByteArray text = readFile(manifest);
    const QByteArray marker = "package=\"";
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        throw std::runtime_error("generated manifest has no package attribute");
    // Inserted just before package=", so the versions land on that element; %1 takes versionCode
    // and %2 takes versionName.
    text.insert(at, QStringLiteral("android:versionCode=\"%1\"\n    android:versionName=\"%2\"\n    ")
                        .arg(versionCode, versionName)
                        .toUtf8());
    writeFile(manifest, text);
    writeWrapperProperties(root, providedGradleDistributionUrl());
    installGradlewStandIn(root);
    return root;
}

} // namespace corvane::test
