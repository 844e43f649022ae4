#include "ipa/IpaVerifier.h"

#include "core/ZipReader.h"
#include "ipa/MachOSignature.h"
#include "ipa/ProvisionProfile.h"
#include "project/PropertyList.h"
#include "project/PropertyListNodes.h"

#include <QJsonArray>
#include <QSet>
#include <QTemporaryFile>

#include <plist/plist.h>

#include <cstring>

namespace corvane {

namespace {

using propertylist::asNode;
using propertylist::boolValue;
using propertylist::child;
using propertylist::stringValue;

int arraySize(plist_t node)
{
    return node && plist_get_node_type(node) == PLIST_ARRAY ? int(plist_array_get_size(node)) : 0;
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The entitlements a profile grants or a binary was signed with, as far as the checks need them.
struct Entitlements {
    std::optional<QString> applicationIdentifier;
    std::optional<QString> teamIdentifier;
    bool getTaskAllow = false;

    static Entitlements from(plist_t dictionary)
    {
        Entitlements e;
        e.applicationIdentifier = stringValue(child(dictionary, "application-identifier"));
        e.teamIdentifier = stringValue(child(dictionary, "com.apple.developer.team-identifier"));
        e.getTaskAllow = boolValue(child(dictionary, "get-task-allow")).value_or(false);
        return e;
    }

    QJsonObject toJson() const
    {
        QJsonObject json{{QStringLiteral("get-task-allow"), getTaskAllow}};
        if (applicationIdentifier)
            json.insert(QStringLiteral("application-identifier"), *applicationIdentifier);
        if (teamIdentifier)
            json.insert(QStringLiteral("com.apple.developer.team-identifier"), *teamIdentifier);
        return json;
    }

    bool operator==(const Entitlements&) const = default;
};

// The one "<name>.app" folder directly under Payload/, from the archive's names (folders need no
// entry of their own).
QStringList payloadApps(const ZipReader& zip)
{
    QStringList apps;
    QSet<QString> seen;
    for (const ZipReader::Entry& entry : zip.entries()) {
        if (!entry.name.startsWith(QLatin1String("Payload/")))
            continue;
        const QString rest = entry.name.mid(8);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash <= 0)
            continue;
        const QString top = rest.left(slash);
        if (top.endsWith(QLatin1String(".app")) && !seen.contains(top)) {
            seen.insert(top);
            apps << top;
        }
    }
    return apps;
}

// A pattern of wildcard application identifiers ("TEAM.*", "TEAM.com.example.*") matches.
bool identifierMatches(const QString& pattern, const QString& value)
{
    if (pattern.endsWith(QLatin1Char('*')))
        return value.startsWith(pattern.chopped(1));
    return pattern == value;
}

class Checker {
public:
    Checker(PackageReport& report, const std::optional<PackageExpectations>& expected, const QDateTime& now)
        : m_report(report), m_expected(expected), m_now(now)
    {
    }

    void run()
    {
        QString error;
        const std::optional<ZipReader> zip = ZipReader::open(m_report.file, &error);
        if (!zip) {
            m_report.fail(QStringLiteral("archive"), QStringLiteral("IPA 无法打开：") + error);
            return;
        }
        const QStringList apps = payloadApps(*zip);
        if (apps.isEmpty()) {
            m_report.fail(QStringLiteral("payload"), QStringLiteral("IPA 中没有 Payload/<名称>.app"));
            return;
        }
        if (apps.size() > 1) {
            m_report.fail(QStringLiteral("payload"), QStringLiteral("IPA 中有多个 App：") + apps.join(QStringLiteral("、")));
            return;
        }
        m_app = QStringLiteral("Payload/") + apps.first() + QLatin1Char('/');
        m_report.identity.insert(QStringLiteral("app"), m_app.chopped(1));
        m_report.ok(QStringLiteral("payload"), QStringLiteral("App：") + m_app.chopped(1));

        const bool infoRead = checkInfoPlist(*zip);
        checkCodeResources(*zip);
        const bool profileRead = checkProfile(*zip);
        if (infoRead && profileRead)
            checkBundleAgainstProfile();
        if (infoRead)
            checkExecutable(*zip, profileRead);
    }

private:
    bool checkInfoPlist(const ZipReader& zip)
    {
        QString error;
        const std::optional<QByteArray> bytes = zip.read(m_app + QStringLiteral("Info.plist"), IpaVerifier::kMaxInfoPlistBytes, &error);
        if (!bytes) {
            m_report.fail(QStringLiteral("info-plist"),
                          zip.contains(m_app + QStringLiteral("Info.plist")) ? QStringLiteral("无法读取 Info.plist：") + error
                                                                            : QStringLiteral("App 中缺少 Info.plist"));
            return false;
        }
        const propertylist::Node plist = propertylist::parse(*bytes);
        if (!plist || plist_get_node_type(asNode(plist)) != PLIST_DICT) {
            m_report.fail(QStringLiteral("info-plist"), QStringLiteral("Info.plist 不是有效的属性列表"));
            return false;
        }
        const plist_t root = asNode(plist);
        m_bundleID = stringValue(child(root, "CFBundleIdentifier")).value_or(QString());
        m_executable = stringValue(child(root, "CFBundleExecutable")).value_or(QString());
        const std::optional<QString> displayName = stringValue(child(root, "CFBundleDisplayName"));
        const std::optional<QString> bundleName = stringValue(child(root, "CFBundleName"));
        const std::optional<QString> version = stringValue(child(root, "CFBundleShortVersionString"));
        const std::optional<QString> build = stringValue(child(root, "CFBundleVersion"));

        auto put = [](QJsonObject& object, const char* key, const std::optional<QString>& value) {
            if (value)
                object.insert(QString::fromLatin1(key), *value);
        };
        put(m_report.identity, "bundleIdentifier", stringValue(child(root, "CFBundleIdentifier")));
        put(m_report.identity, "displayName", displayName);
        put(m_report.identity, "bundleName", bundleName);
        put(m_report.identity, "executable", stringValue(child(root, "CFBundleExecutable")));
        put(m_report.identity, "minimumOSVersion", stringValue(child(root, "MinimumOSVersion")));
        put(m_report.versions, "version", version);
        put(m_report.versions, "build", build);

        const PackageExpectations expected = m_expected.value_or(PackageExpectations());
        if (m_bundleID.isEmpty())
            m_report.fail(QStringLiteral("bundle-id"), QStringLiteral("Info.plist 缺少 CFBundleIdentifier"));
        else if (!expected.identifier.isEmpty() && m_bundleID != expected.identifier)
            m_report.fail(QStringLiteral("bundle-id"),
                          QStringLiteral("包名为 ") + m_bundleID + QStringLiteral("，本次导出的是 ") + expected.identifier);
        else
            m_report.ok(QStringLiteral("bundle-id"), QStringLiteral("包名：") + m_bundleID);

        compare(QStringLiteral("version"), QStringLiteral("版本号"), QStringLiteral("CFBundleShortVersionString"), version,
                expected.version);
        compare(QStringLiteral("build"), QStringLiteral("构建号"), QStringLiteral("CFBundleVersion"), build, expected.build);
        // The name on the home screen: CFBundleDisplayName, or CFBundleName without one.
        const std::optional<QString> shownName = displayName ? displayName : bundleName;
        if (shownName || !expected.displayName.isEmpty())
            compare(QStringLiteral("display-name"), QStringLiteral("App 名称"), QStringLiteral("CFBundleDisplayName"), shownName,
                    expected.displayName);
        return true;
    }

    void compare(const QString& id, const QString& label, const QString& key, const std::optional<QString>& actual,
                 const QString& expected)
    {
        if (!actual)
            m_report.fail(id, QStringLiteral("Info.plist 缺少 ") + key);
        else if (!expected.isEmpty() && *actual != expected)
            m_report.fail(id, label + QStringLiteral("为 ") + *actual + QStringLiteral("，应为 ") + expected);
        else
            m_report.ok(id, label + QStringLiteral("：") + *actual);
    }

    void checkCodeResources(const ZipReader& zip)
    {
        const QString path = m_app + QStringLiteral("_CodeSignature/CodeResources");
        if (zip.contains(path))
            m_report.ok(QStringLiteral("code-resources"), QStringLiteral("代码签名资源：_CodeSignature/CodeResources"));
        else
            m_report.fail(QStringLiteral("code-resources"), QStringLiteral("缺少 _CodeSignature/CodeResources，App 未签名"));
    }

    bool checkProfile(const ZipReader& zip)
    {
        const QString path = m_app + QStringLiteral("embedded.mobileprovision");
        if (!zip.contains(path)) {
            m_report.fail(QStringLiteral("profile"), QStringLiteral("缺少 embedded.mobileprovision（未嵌入描述文件）"));
            return false;
        }
        QString error;
        const std::optional<QByteArray> der = zip.read(path, ProvisionProfileReader::kMaxProfileBytes, &error);
        if (!der) {
            m_report.fail(QStringLiteral("profile"), QStringLiteral("无法读取 embedded.mobileprovision：") + error);
            return false;
        }
        QByteArray content;
        try {
            content = ProvisionProfileReader::decodeEnvelope(*der);
            m_profile = ProvisionProfileReader::parseProfile(content);
        } catch (const Error& e) {
            m_report.fail(QStringLiteral("profile"), QStringLiteral("embedded.mobileprovision 无法解析：") + e.description());
            return false;
        }
        const propertylist::Node plist = propertylist::parse(content);
        const plist_t root = asNode(plist);
        m_profileEntitlements = Entitlements::from(child(root, "Entitlements"));
        const int devices = arraySize(child(root, "ProvisionedDevices"));

        const ProvisionProfile& p = *m_profile;
        QJsonObject profile{{QStringLiteral("uuid"), p.uuid},
                            {QStringLiteral("name"), p.name},
                            {QStringLiteral("teamID"), p.teamID},
                            {QStringLiteral("bundleID"), p.bundleID},
                            {QStringLiteral("type"), label(p.profileType)},
                            {QStringLiteral("provisionedDevices"), devices},
                            {QStringLiteral("certificates"), QJsonArray::fromStringList(p.certificateNames)},
                            {QStringLiteral("entitlements"), m_profileEntitlements.toJson()}};
        if (p.expirationDate)
            profile.insert(QStringLiteral("expirationDate"), p.expirationDate->toUTC().toString(Qt::ISODate));
        m_report.signing.insert(QStringLiteral("profile"), profile);
        m_report.signing.insert(QStringLiteral("teamID"), p.teamID);
        m_report.ok(QStringLiteral("profile"), QStringLiteral("描述文件：") + p.name + QStringLiteral("（") + p.uuid + QStringLiteral("）"));

        const PackageExpectations expected = m_expected.value_or(PackageExpectations());
        if (!expected.profileUUID.isEmpty()) {
            if (p.uuid.compare(expected.profileUUID, Qt::CaseInsensitive) == 0)
                m_report.ok(QStringLiteral("profile-uuid"), QStringLiteral("描述文件是本次选择的（") + expected.profileUUID + QStringLiteral("）"));
            else
                m_report.fail(QStringLiteral("profile-uuid"), QStringLiteral("嵌入的描述文件 UUID 为 ") + p.uuid
                                  + QStringLiteral("，本次选择的是 ") + expected.profileUUID);
        }
        if (!expected.teamID.isEmpty()) {
            if (p.teamID == expected.teamID)
                m_report.ok(QStringLiteral("team"), QStringLiteral("签名团队：") + p.teamID);
            else
                m_report.fail(QStringLiteral("team"), QStringLiteral("描述文件的团队为 ") + p.teamID + QStringLiteral("，签名团队应为 ")
                                  + expected.teamID);
        }

        QString kind = QStringLiteral("描述文件类型：") + label(p.profileType);
        if (devices > 0)
            kind += QStringLiteral("（%1 台设备）").arg(devices);
        const std::optional<ExportMethod> method = exportMethodFromRawValue(expected.method);
        if (!method)
            m_report.ok(QStringLiteral("profile-kind"), kind);
        else if (p.fits(*method))
            m_report.ok(QStringLiteral("profile-kind"), kind + QStringLiteral("，符合 ") + expected.method + QStringLiteral(" 导出"));
        else
            m_report.fail(QStringLiteral("profile-kind"), QStringLiteral("描述文件类型为 ") + label(p.profileType)
                              + QStringLiteral("，不符合 ") + expected.method
                              + QStringLiteral(" 导出（AdHoc 描述文件列出设备，AppStore 描述文件不列设备）"));

        if (!p.expirationDate) {
            m_report.fail(QStringLiteral("profile-expiry"), QStringLiteral("描述文件缺少有效的到期时间"));
        } else if (m_now >= *p.expirationDate) {
            m_report.fail(QStringLiteral("profile-expiry"),
                          QStringLiteral("描述文件已过期（到期时间：") + p.formattedExpirationDate() + QStringLiteral("）"));
        } else if (m_now.addDays(IpaVerifier::kExpiryWarningDays) > *p.expirationDate) {
            const qint64 days = m_now.secsTo(*p.expirationDate) / 86400;
            m_report.warn(QStringLiteral("profile-expiry"), QStringLiteral("描述文件将在 %1 天内过期（到期时间：").arg(days + 1)
                              + p.formattedExpirationDate() + QStringLiteral("）"));
        } else {
            m_report.ok(QStringLiteral("profile-expiry"), QStringLiteral("描述文件有效期至 ") + p.formattedExpirationDate());
        }
        return true;
    }

    void checkBundleAgainstProfile()
    {
        if (m_bundleID.isEmpty())
            return;
        if (IpaVerifier::bundleIDMatches(m_profile->bundleID, m_bundleID))
            m_report.ok(QStringLiteral("profile-bundle-id"), QStringLiteral("包名与描述文件相符（") + m_profile->bundleID + QStringLiteral("）"));
        else
            m_report.fail(QStringLiteral("profile-bundle-id"), QStringLiteral("包名 ") + m_bundleID + QStringLiteral(" 与描述文件的 ")
                              + m_profile->bundleID + QStringLiteral(" 不符"));
    }

    void checkExecutable(const ZipReader& zip, bool profileRead)
    {
        if (m_executable.isEmpty() || m_executable.contains(QLatin1Char('/'))) {
            m_report.fail(QStringLiteral("executable"), m_executable.isEmpty() ? QStringLiteral("Info.plist 缺少 CFBundleExecutable")
                                                                               : QStringLiteral("CFBundleExecutable 无效：") + m_executable);
            return;
        }
        const QString path = m_app + m_executable;
        if (!zip.contains(path)) {
            m_report.fail(QStringLiteral("executable"), QStringLiteral("缺少可执行文件 ") + path);
            return;
        }
        m_report.ok(QStringLiteral("executable"), QStringLiteral("可执行文件：") + m_executable);

        // Executables run to hundreds of megabytes: unpacked to a private temporary file, of which
        // only the headers and the signature are read.
        QTemporaryFile file;
        QString error;
        if (!file.open() || !zip.readTo(path, IpaVerifier::kMaxExecutableBytes, file, &error) || !file.flush()) {
            m_report.fail(QStringLiteral("code-signature"), QStringLiteral("无法读取可执行文件：")
                              + (error.isEmpty() ? file.errorString() : error));
            return;
        }
        file.seek(0);
        if (!macho::looksLikeMachO(file.read(4))) {
            m_report.warn(QStringLiteral("code-signature"), QStringLiteral("可执行文件不是 Mach-O，未检查签名权限"));
            return;
        }
        const std::optional<MachOFile> binary = macho::read(file, &error);
        if (!binary) {
            m_report.fail(QStringLiteral("code-signature"), QStringLiteral("可执行文件无法解析：") + error);
            return;
        }
        QStringList architectures;
        for (const MachOSlice& slice : binary->slices)
            architectures << slice.architecture;
        QJsonObject signature{{QStringLiteral("architectures"), QJsonArray::fromStringList(architectures)}};

        std::optional<Entitlements> signedWith;
        for (const MachOSlice& slice : binary->slices) {
            if (!slice.hasSignature) {
                m_report.signing.insert(QStringLiteral("codeSignature"), signature);
                m_report.fail(QStringLiteral("code-signature"), QStringLiteral("可执行文件未签名（") + slice.architecture + QStringLiteral("）"));
                return;
            }
            if (!slice.entitlements) {
                m_report.signing.insert(QStringLiteral("codeSignature"), signature);
                m_report.fail(QStringLiteral("code-signature"),
                              QStringLiteral("可执行文件的签名中没有权限（entitlements）（") + slice.architecture + QStringLiteral("）"));
                return;
            }
            const propertylist::Node plist = propertylist::parse(*slice.entitlements);
            if (!plist || plist_get_node_type(asNode(plist)) != PLIST_DICT) {
                m_report.fail(QStringLiteral("code-signature"),
                              QStringLiteral("可执行文件签名中的权限无法解析（") + slice.architecture + QStringLiteral("）"));
                return;
            }
            const Entitlements entitlements = Entitlements::from(asNode(plist));
            if (signedWith && !(*signedWith == entitlements)) {
                m_report.fail(QStringLiteral("code-signature"), QStringLiteral("可执行文件各架构的签名权限不一致"));
                return;
            }
            signedWith = entitlements;
        }
        const MachOSlice& first = binary->slices.first();
        signature.insert(QStringLiteral("identifier"), first.identifier);
        if (!first.teamID.isEmpty())
            signature.insert(QStringLiteral("teamID"), first.teamID);
        signature.insert(QStringLiteral("entitlements"), signedWith->toJson());
        m_report.signing.insert(QStringLiteral("codeSignature"), signature);
        m_report.ok(QStringLiteral("code-signature"), QStringLiteral("可执行文件已签名（") + architectures.join(QStringLiteral("、")) + QStringLiteral("）"));
        if (profileRead)
            compareEntitlements(*signedWith, first.teamID);
    }

    void compareEntitlements(const Entitlements& signedWith, const QString& directoryTeam)
    {
        const ProvisionProfile& p = *m_profile;
        const QString granted = m_profileEntitlements.applicationIdentifier.value_or(QString());
        const QString appID = signedWith.applicationIdentifier.value_or(QString());
        if (appID.isEmpty())
            m_report.fail(QStringLiteral("entitlements-app-id"), QStringLiteral("可执行文件的签名权限缺少 application-identifier"));
        else if (!identifierMatches(granted, appID) || (!m_bundleID.isEmpty() && appID != p.teamID + QLatin1Char('.') + m_bundleID))
            m_report.fail(QStringLiteral("entitlements-app-id"), QStringLiteral("签名权限 application-identifier 为 ") + appID
                              + QStringLiteral("，与描述文件的 ") + granted + QStringLiteral(" 或包名不符"));
        else
            m_report.ok(QStringLiteral("entitlements-app-id"), QStringLiteral("签名权限 application-identifier：") + appID);

        // The team the binary was signed for: its entitlements' team identifier, else the code
        // directory's.
        const QString team = signedWith.teamIdentifier.value_or(directoryTeam);
        if (team.isEmpty())
            m_report.warn(QStringLiteral("entitlements-team"), QStringLiteral("可执行文件的签名中没有团队标识"));
        else if (team != p.teamID)
            m_report.fail(QStringLiteral("entitlements-team"), QStringLiteral("可执行文件的签名团队为 ") + team
                              + QStringLiteral("，描述文件的团队为 ") + p.teamID);
        else
            m_report.ok(QStringLiteral("entitlements-team"), QStringLiteral("可执行文件的签名团队：") + team);

        if (signedWith.getTaskAllow != m_profileEntitlements.getTaskAllow)
            m_report.fail(QStringLiteral("entitlements-get-task-allow"), QStringLiteral("签名权限 get-task-allow 为 ")
                              + boolText(signedWith.getTaskAllow) + QStringLiteral("，描述文件为 ") + boolText(m_profileEntitlements.getTaskAllow));
        else
            m_report.ok(QStringLiteral("entitlements-get-task-allow"), QStringLiteral("签名权限 get-task-allow：")
                            + boolText(signedWith.getTaskAllow) + QStringLiteral("，与描述文件一致"));
    }

    PackageReport& m_report;
    const std::optional<PackageExpectations>& m_expected;
    QDateTime m_now;
    QString m_app;
    QString m_bundleID;
    QString m_executable;
    std::optional<ProvisionProfile> m_profile;
    Entitlements m_profileEntitlements;
};

} // namespace

bool IpaVerifier::bundleIDMatches(const QString& profileBundleID, const QString& bundleID)
{
    if (profileBundleID == QLatin1String("*"))
        return !bundleID.isEmpty();
    if (profileBundleID.endsWith(QLatin1String(".*")))
        return bundleID.startsWith(profileBundleID.chopped(1)) && bundleID.size() > profileBundleID.size() - 1;
    return profileBundleID == bundleID;
}

PackageReport IpaVerifier::verify(const QString& path, const std::optional<PackageExpectations>& expected, const QDateTime& now)
{
    PackageReport report = PackageReport::forFile(path, QStringLiteral("ipa"));
    if (report.failed())
        return report;
    Checker(report, expected, now).run();
    return report;
}

} // namespace corvane
