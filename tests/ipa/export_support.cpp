#include "export_support.h"

#include "support/DevBackend.h"
#include "support/ScopedSettings.h"
#include "support/TemplateProjectBuilder.h"
#include "support/XcodeFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace corvane::test {

namespace {

QByteArray runOpenssl(const QStringList& args, const QString& workDir)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.start(QStringLiteral("/usr/bin/openssl"), args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << args.join(QLatin1Char(' ')).toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

// One signing certificate per common name and test process, made on first use.
struct Signer {
    QString cert;
    QString key;
    QByteArray der;
};

const Signer& signerFor(const QString& commonName)
{
    static QMutex mutex;
    static QTemporaryDir dir;
    static QMap<QString, Signer> signers;
    QMutexLocker lock(&mutex);
    auto it = signers.find(commonName);
    if (it != signers.end())
        return *it;
    const QString stem = dir.path() + QStringLiteral("/signer") + QString::number(signers.size());
    Signer signer{stem + QStringLiteral(".pem"), stem + QStringLiteral(".key"), {}};
    runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), signer.key, QStringLiteral("-out"), signer.cert, QStringLiteral("-days"),
                QStringLiteral("3650"), QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName + QStringLiteral("/OU=TEAM123456/O=Test Studio/C=US")},
               dir.path());
    signer.der = runOpenssl({QStringLiteral("x509"), QStringLiteral("-in"), signer.cert, QStringLiteral("-outform"), QStringLiteral("DER")}, dir.path());
    return *signers.insert(commonName, signer);
}

QString escaped(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&amp;")).replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
}

} // namespace

TestProfile TestProfile::adHoc() { return TestProfile(); }

TestProfile TestProfile::appStore()
{
    TestProfile profile;
    profile.uuid = QStringLiteral("9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D");
    profile.name = QStringLiteral("Puzzle AppStore");
    profile.devices = 0;
    return profile;
}

QByteArray TestProfile::plist() const
{
    QString devices;
    for (int i = 0; i < this->devices; ++i)
        devices += QStringLiteral("\t\t<string>00008030-00%1A2B3C4D5E6F</string>\n").arg(i, 4, 10, QLatin1Char('0'));
    const QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>AppIDName</key>\n\t<string>Puzzle</string>\n"
        "\t<key>CreationDate</key>\n\t<date>%1</date>\n"
        "\t<key>DeveloperCertificates</key>\n\t<array>\n\t\t<data>%2</data>\n\t</array>\n"
        "\t<key>Entitlements</key>\n\t<dict>\n"
        "\t\t<key>application-identifier</key>\n\t\t<string>%3.%4</string>\n"
        "\t\t<key>get-task-allow</key>\n\t\t<%5/>\n"
        "\t\t<key>com.apple.developer.team-identifier</key>\n\t\t<string>%3</string>\n"
        "\t</dict>\n"
        "\t<key>ExpirationDate</key>\n\t<date>%6</date>\n"
        "\t<key>Name</key>\n\t<string>%7</string>\n"
        "%8"
        "\t<key>TeamIdentifier</key>\n\t<array>\n\t\t<string>%3</string>\n\t</array>\n"
        "\t<key>TeamName</key>\n\t<string>Test Studio</string>\n"
        "\t<key>UUID</key>\n\t<string>%9</string>\n"
        "\t<key>Version</key>\n\t<integer>1</integer>\n"
        "</dict>\n</plist>\n")
        .arg(QDateTime::currentDateTimeUtc().addDays(-30).toString(Qt::ISODate),
             QString::fromLatin1(signerFor(certificateName).der.toBase64()), escaped(teamID), escaped(bundleID),
             debug ? QStringLiteral("true") : QStringLiteral("false"), expires.toUTC().toString(Qt::ISODate), escaped(name),
             devices.isEmpty() ? QString() : QStringLiteral("\t<key>ProvisionedDevices</key>\n\t<array>\n") + devices + QStringLiteral("\t</array>\n"),
             escaped(uuid));
    return xml.toUtf8();
}

QByteArray TestProfile::envelope() const
{
    const Signer& signer = signerFor(certificateName);
    QTemporaryDir dir;
    const QString content = writeFile(dir.filePath(QStringLiteral("content.plist")), plist());
    return runOpenssl({QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-nodetach"), QStringLiteral("-binary"),
                       QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-in"), content, QStringLiteral("-signer"),
                       signer.cert, QStringLiteral("-inkey"), signer.key},
                      dir.path());
}

SigningConfig TestProfile::signing(ExportMethod method) const
{
    return SigningConfig{teamID, bundleID, uuid, name, method, QStringLiteral("Apple Distribution")};
}

QString installProfile(const QString& home, const TestProfile& profile)
{
    return writeFile(home + QStringLiteral("/Library/MobileDevice/Provisioning Profiles/") + profile.uuid + QStringLiteral(".mobileprovision"),
                     profile.envelope());
}

QString TestProject::write(const QString& root) const
{
    const auto custom = customize;
    const QString version = this->version;
    const QString build = this->build;
    return TemplateProjectBuilder::iosCocos3(root)
        .projectName(name)
        .bundleId(bundleID)
        .appName(displayName)
        .xcodeProjectWriter(XcodeProjectFixture::projectWriter([custom, version, build](XcodeProjectFixture& fixture) {
            fixture.marketingVersion(version).buildNumber(build);
            if (custom)
                custom(fixture);
        }))
        .build();
}

QString fakeXcodebuild() { return binaryDir() + QStringLiteral("/corvane-fake-xcodebuild"); }
QString fakeXcodeSelect() { return binaryDir() + QStringLiteral("/corvane-fake-xcode-select"); }

namespace {

// An Xcode bundle as the applications folder holds it: the developer folder with xcodebuild and
// the version file Xcode carries.
QString makeXcodeBundle(const QString& app, const QString& version)
{
    writeFile(app + QStringLiteral("/Contents/version.plist"),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                             "\t<key>CFBundleShortVersionString</key>\n\t<string>%1</string>\n</dict>\n</plist>\n")
                  .arg(version)
                  .toUtf8());
    const QString developer = app + QStringLiteral("/Contents/Developer");
    writeFile(developer + QStringLiteral("/usr/bin/xcodebuild"), QByteArray("#!/bin/sh\n"));
    return developer;
}

} // namespace

XcodeStandins::XcodeStandins(const QString& callLog)
{
    const QString selected = makeXcodeBundle(m_xcode.file(QStringLiteral("Xcode-16.2.app")), QStringLiteral("16.2"));
    const QString applications = m_applications.path();
    m_settings = std::make_unique<ScopedSettings>([applications](Settings& settings) {
        settings.tools.setPath(Tool::xcodebuild, fakeXcodebuild());
        settings.tools.setPath(Tool::xcodeSelect, fakeXcodeSelect());
        settings.tools.setPath(Tool::zip, QStringLiteral("/usr/bin/zip"));
        settings.applicationsDir = applications;
    });
    m_log = std::make_unique<ScopedEnv>("CORVANE_FAKE_XCODEBUILD_LOG", callLog.toUtf8());
    m_developerDir = std::make_unique<ScopedEnv>("CORVANE_FAKE_DEVELOPER_DIR", selected.toUtf8());
    m_samples = std::make_unique<ScopedEnv>("CORVANE_FAKE_TOOL_OUTPUT", samplesDir().toUtf8());
    m_applicationsEnv = std::make_unique<ScopedEnv>("CORVANE_APPLICATIONS_DIR", applications.toUtf8());
    m_version = std::make_unique<ScopedEnv>("CORVANE_FAKE_XCODE_VERSION", QByteArray("16.2"));
}

QString XcodeStandins::samplesDir() { return sourceDir() + QStringLiteral("/tests/fixtures/tool-output"); }

QString XcodeStandins::selectedDeveloperDir() const { return m_xcode.file(QStringLiteral("Xcode-16.2.app/Contents/Developer")); }

void XcodeStandins::setXcodeVersion(const QString& version)
{
    m_version.reset();
    m_version = std::make_unique<ScopedEnv>("CORVANE_FAKE_XCODE_VERSION", version.toUtf8());
}

void XcodeStandins::selectCommandLineTools()
{
    m_select.reset();
    m_select = std::make_unique<ScopedEnv>("CORVANE_FAKE_XCODE_SELECT", QByteArray("command-line-tools"));
}

QString XcodeStandins::addApplication(const QString& name, const QString& version)
{
    return makeXcodeBundle(m_applications.file(name), version);
}

XcodeStandins::~XcodeStandins() = default;

QList<QJsonObject> XcodeStandins::calls(const QString& callLog)
{
    QList<QJsonObject> result;
    for (const QByteArray& line : readFile(callLog).split('\n')) {
        if (!line.isEmpty())
            result.append(QJsonDocument::fromJson(line).object());
    }
    return result;
}

QStringList zipEntries(const QString& zipPath)
{
    QProcess unzip;
    unzip.start(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-Z1"), zipPath});
    unzip.waitForFinished(30000);
    return QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void serveSigningMaterials(DevBackend& backend, const QString& game, const QString& bundle, const QString& cdnFolder,
                           const QString& p12, const QString& adHocProfile, const QString& appStoreProfile)
{
    auto serve = [&](const QString& file, const QString& name) {
        backend.putCdnFile(cdnFolder + QLatin1Char('/') + name, readFile(file));
        return QStringLiteral("${BASE}/") + cdnFolder + QLatin1Char('/') + name;
    };
    const QString cert = serve(p12, QStringLiteral("certificate.p12"));
    auto material = [&](const QString& profile, const QString& name) {
        return QJsonObject{{QStringLiteral("downloadUrl"), serve(profile, name)},
                           {QStringLiteral("certDownloadUrl"), cert},
                           {QStringLiteral("certPassword"), QStringLiteral("secret-p12")}};
    };
    QJsonObject result;
    if (!adHocProfile.isEmpty())
        result.insert(QStringLiteral("adHoc"), material(adHocProfile, QStringLiteral("a.mobileprovision")));
    if (!appStoreProfile.isEmpty())
        result.insert(QStringLiteral("appStore"), material(appStoreProfile, QStringLiteral("s.mobileprovision")));
    const QJsonObject answer{{QStringLiteral("code"), 200}, {QStringLiteral("result"), result}};
    backend.putCertAnswer(game, bundle, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

} // namespace corvane::test
