// corvane-fixtures: writes the generated iOS template projects of the test suite to disk, for
// ./run.sh's demonstration and for trying the tools by hand (corvane-template-archive writes the
// matching newer template archives).
//
//   corvane-fixtures ios-project DIR [--engine cocos2|cocos3|unity] [--zeq ID] [--build ID]
//   corvane-fixtures android-package apk|aab FILE [--package P] [--version-name N] [--version-code C]
//                    [--debuggable] [--signing v1v2v3|v2v3|v1|none] [--keystore KS]
//   corvane-fixtures android-manifest binary|proto FILE [the same manifest options] [--utf16] [--no-resource-map]
//
// android-package writes a package as the Android build tools do: an APK with a binary manifest,
// zip-aligned and signed by apksigner, or an AAB with a protocol-buffer manifest signed by
// jarsigner ("--signing none" leaves either unsigned). The keystore is made with keytool when
// it does not exist yet. The gradlew stand-in of the tests writes its packages through it.
#include "support/AndroidPackages.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"

#include <QCoreApplication>
#include <QTextStream>

#include <stdexcept>

using namespace corvane::test;

namespace {

QString option(QStringList& args, const QString& name, const QString& fallback)
{
    const qsizetype i = args.indexOf(name);
    if (i < 0 || i + 1 >= args.size())
        return fallback;
    const QString value = args.at(i + 1);
    args.remove(i, 2);
    return value;
}

int usage()
{
    QTextStream(stderr) << "usage: corvane-fixtures ios-project DIR [--engine cocos2|cocos3|unity] [--zeq ID] [--build ID]\n"
                           "       corvane-fixtures android-package apk|aab FILE [--package P] [--version-name N] [--version-code C]\n"
                           "                        [--debuggable] [--signing v1v2v3|v2v3|v1|none] [--keystore KS]\n"
                           "       corvane-fixtures android-manifest binary|proto FILE [manifest options]\n";
    return 2;
}

XcodeProjectFixture::Engine engineFrom(const QString& name)
{
    if (name == QLatin1String("cocos2"))
        return XcodeProjectFixture::Engine::cocos2;
    if (name == QLatin1String("unity"))
        return XcodeProjectFixture::Engine::unity;
    return XcodeProjectFixture::Engine::cocos3;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return usage();
    const QString command = args.takeFirst();
    const QString zeq = option(args, QStringLiteral("--zeq"), QStringLiteral("5f1e2d3c4b5a69788796a5b4"));
    const QString build = option(args, QStringLiteral("--build"), QStringLiteral("DL20250101"));

    if (command == QLatin1String("ios-project")) {
        const QString engine = option(args, QStringLiteral("--engine"), QStringLiteral("cocos3"));
        if (args.size() != 1)
            return usage();
        XcodeProjectFixture fixture(engineFrom(engine));
        fixture.zeqId(zeq).dlBuildId(build);
        QTextStream(stdout) << fixture.write(args.first()) << '\n';
        return 0;
    }
    if (command == QLatin1String("android-package") || command == QLatin1String("android-manifest")) {
        ManifestFields wanted;
        wanted.packageName = option(args, QStringLiteral("--package"), wanted.packageName);
        wanted.versionName = option(args, QStringLiteral("--version-name"), *wanted.versionName);
        bool numeric = false;
        const qint64 code = option(args, QStringLiteral("--version-code"), QStringLiteral("45")).toLongLong(&numeric);
        wanted.versionCode = numeric ? std::optional<qint64>(code) : std::nullopt;
        const QString signing = option(args, QStringLiteral("--signing"), QStringLiteral("v1v2v3"));
        const QString keystore = option(args, QStringLiteral("--keystore"), QString());
        if (args.removeAll(QStringLiteral("--debuggable")) > 0)
            wanted.debuggable = true;
        if (args.removeAll(QStringLiteral("--utf16")) > 0)
            wanted.utf8 = false;
        if (args.removeAll(QStringLiteral("--no-resource-map")) > 0)
            wanted.resourceMap = false;
        if (args.size() != 2)
            return usage();
        const QString kind = args.at(0);
        const QString file = args.at(1);
        try {
            if (command == QLatin1String("android-manifest")) {
                writeFile(file, kind == QLatin1String("proto") ? encodeProtoManifest(wanted) : encodeBinaryManifest(wanted));
                return 0;
            }
            const bool sign = signing != QLatin1String("none");
            if (sign && !keystore.isEmpty() && !QFileInfo::exists(keystore))
                makeKeystore(keystore);
            if (kind == QLatin1String("aab")) {
                writeAab(file, wanted, sign, keystore);
            } else {
                const ApkSigning scheme = signing == QLatin1String("none")   ? ApkSigning::none
                                          : signing == QLatin1String("v2v3") ? ApkSigning::v2v3
                                          : signing == QLatin1String("v1")   ? ApkSigning::v1
                                                                             : ApkSigning::v1v2v3;
                writeApk(file, wanted, scheme, keystore);
            }
        } catch (const std::exception& e) {
            QTextStream(stderr) << e.what() << '\n';
            return 1;
        }
        return 0;
    }
    return usage();
}
