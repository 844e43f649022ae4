/*
 * Exercises ProvisionProfileReader through the steps of a signing run: parsing profile property
 * lists built with ProfileXml, deciding the profile and certificate kinds, formatting and checking
 * expiry, decoding files either in process or through a fake `security` tool, choosing a profile
 * from a folder, and installing it into the home profile folders. Each test changes its
 * environment only through objects declared for the length of a test or block: ScopedSettings for
 * tool paths and the home folder, ScopedEnv for the fake tool's switches, TempDir for files. Most
 * failure checks go through errorOf and compare only the message of the thrown corvane::Error,
 * often against kInvalid.
 */
#include "ipa/ProvisionProfile.h"

#include "core/Error.h"
#include "core/ScriptRunner.h"
#include "support/FaultInjection.h"
#include "ipa_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The single message that every missing, mistyped, empty or NUL-bearing required key is expected
// to produce; tests compare against it to tell a rejected profile apart from a failure inside the
// property-list reader.
const QString kInvalid = QStringLiteral("描述文件缺少有效的签名信息");

// Runs `body` and returns the description of the corvane::Error it throws ("" when none).
template <typename Body>
QString errorOf(Body body)
{
    // Only corvane::Error and the types derived from it are caught; any other exception escapes
    // the lambda and fails the surrounding test.
    try {
        body();
    } catch (const Error& error) {
        return error.description();
    }
    // An empty result therefore means the body returned normally, so checks on isEmpty() tell
    // success from some Error without depending on its wording.
    return QString();
}

// In-process decoding unless a test installs a `security`.
struct NoSecurity {
    // The member's lifetime bounds the override, so a block scope can end it early, as the test
    // comparing in-process decoding with `security` decoding does.
    ScopedSettings settings{[](Settings& s) { s.tools.setPath(Tool::security, QStringLiteral("/nonexistent/security")); }};
};

// ---- classification

struct ClassificationCase {
    // Becomes the generated test name through the instantiation's name lambda, so it must be
    // unique and made only of letters and digits, as gtest requires.
    const char* name;
    // The default ProfileXml with one edit applied by xmlWith.
    ProfileXml xml;
    ProvisionProfileType expected;
};

class ProfileClassification : public ::testing::TestWithParam<ClassificationCase> {};

TEST_P(ProfileClassification, TypeFollowsDebugFlagAllDevicesAndDeviceList)
{
    // Only profileType is compared; the rest of the parsed record is left to the ProfileParse
    // tests.
    EXPECT_EQ(ProvisionProfileReader::parseProfile(GetParam().xml.bytes()).profileType, GetParam().expected);
}

// Lets each case state only how it differs from the default profile; the edit runs once, while the
// case list is being built.
ProfileXml xmlWith(std::function<void(ProfileXml&)> edit)
{
    ProfileXml xml;
    edit(xml);
    return xml;
}

// Taken together the cases fix a precedence: a real <true/> get-task-allow gives development
// whatever else is set; otherwise a <true/> ProvisionsAllDevices gives enterprise; otherwise a
// non-empty device list gives adHoc; otherwise appStore. Flags written as strings count as absent,
// and a device list holding any non-string element counts as no devices.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileClassification,
    ::testing::Values(
        ClassificationCase{"DevicesWithoutDebugIsAdHoc", ProfileXml{}, ProvisionProfileType::adHoc},
        ClassificationCase{"DebugWithDevicesIsDevelopment",
                           xmlWith([](ProfileXml& x) { x.getTaskAllow = QStringLiteral("<true/>"); }),
                           ProvisionProfileType::development},
        ClassificationCase{"AllDevicesWinsOverListedDevices",
                           xmlWith([](ProfileXml& x) { x.provisionsAllDevices = QStringLiteral("<true/>"); }),
                           ProvisionProfileType::enterprise},
        ClassificationCase{"DebugWinsOverAllDevices", xmlWith([](ProfileXml& x) {
                               // Both flags are true, and development must still win over
                               // enterprise.
                               x.getTaskAllow = QStringLiteral("<true/>");
                               x.provisionsAllDevices = QStringLiteral("<true/>");
                           }),
                           ProvisionProfileType::development},
        ClassificationCase{"NoDevicesAndAllDevicesFalseIsAppStore", xmlWith([](ProfileXml& x) {
                               // With no devices and an explicit false all-devices flag, nothing
                               // marks the profile as ad hoc or enterprise.
                               x.devices.clear();
                               x.provisionsAllDevices = QStringLiteral("<false/>");
                           }),
                           ProvisionProfileType::appStore},
        ClassificationCase{"EmptyDeviceListIsAppStore",
                           xmlWith([](ProfileXml& x) { x.devices = QStringLiteral("<array/>"); }),
                           ProvisionProfileType::appStore},
        ClassificationCase{"DebugFlagAsTextIsNoDebugFlag",
                           xmlWith([](ProfileXml& x) { x.getTaskAllow = QStringLiteral("<string>true</string>"); }),
                           ProvisionProfileType::adHoc},
        ClassificationCase{"DeviceListWithANonTextElementCountsNoDevices",
                           xmlWith([](ProfileXml& x) {
                               // One string and one integer: the whole list is discarded rather
                               // than the single string counted, so the result is appStore and not
                               // adHoc.
                               x.devices = QStringLiteral("<array><string>a</string><integer>1</integer></array>");
                           }),
                           ProvisionProfileType::appStore},
        ClassificationCase{"AllDevicesAsTextIsIgnored",
                           xmlWith([](ProfileXml& x) {
                               x.devices.clear();
                               // A textual YES is not a boolean, so with no devices the profile
                               // falls to appStore rather than enterprise.
                               x.provisionsAllDevices = QStringLiteral("<string>YES</string>");
                           }),
                           ProvisionProfileType::appStore}),
    [](const ::testing::TestParamInfo<ClassificationCase>& info) { return std::string(info.param.name); });

// ---- bundle identifier and required keys

TEST(ProfileParse, BundleIdentifierDropsTheTeamPrefixAndEmptyPieces)
{
    // Each pair maps an application identifier to the bundle ID it should yield. The piece before
    // the first dot is dropped as the team prefix, and empty pieces vanish: "T..com.a" splits into
    // T, "", com, a and gives "com.a", and the trailing dot of "ABCDE12345.com.a." leaves "com.a".
    // Wildcard pieces are kept.
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("T.com.a.b"), QStringLiteral("com.a.b")},
        {QStringLiteral("T..com.a"), QStringLiteral("com.a")},
        {QStringLiteral("ABCDE12345.*"), QStringLiteral("*")},
        {QStringLiteral("ABCDE12345.com.a.*"), QStringLiteral("com.a.*")},
        {QStringLiteral("ABCDE12345.com.a."), QStringLiteral("com.a")},
    };
    for (const auto& [identifier, bundle] : cases) {
        ProfileXml xml;
        xml.applicationIdentifier = identifier;
        // Streaming the identifier names the failing pair, since every pair runs inside one test.
        EXPECT_EQ(ProvisionProfileReader::parseProfile(xml.bytes()).bundleID, bundle) << identifier.toStdString();
    }
}

TEST(ProfileParse, ReadsEveryField)
{
    ProfileXml xml;
    // Only the expiration is overridden; every other expected value below is ProfileXml's default.
    xml.expiration = QStringLiteral("<date>2031-05-06T07:08:09Z</date>");
    const ProvisionProfile profile = ProvisionProfileReader::parseProfile(xml.bytes());
    EXPECT_EQ(profile.uuid, xml.uuid);
    EXPECT_EQ(profile.teamID, QStringLiteral("TEAM123456"));
    EXPECT_EQ(profile.name, QStringLiteral("Test AdHoc"));
    EXPECT_EQ(profile.bundleID, QStringLiteral("com.corvane.demo"));
    EXPECT_EQ(profile.certificateType, CodeSignCertificateType::unknown);
    ASSERT_TRUE(profile.expirationDate.has_value());
    // The date carries a Z suffix, so comparing both sides in UTC keeps the check independent of
    // the machine's time zone.
    EXPECT_EQ(profile.expirationDate->toUTC(), QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), QTimeZone::utc()));
}

TEST(ProfileParse, MissingOrMistypedKeysFailWithOneMessage)
{
    // Each case breaks one required key in a different way (absent, wrong property-list type,
    // empty, or a UUID shaped like a path), and every one must give the same kInvalid message. The
    // UUID later names the installed copy (uuid plus ".mobileprovision"), so a value with path
    // separators is expected to be rejected.
    const QList<QPair<const char*, ProfileXml>> cases = {
        {"no UUID", xmlWith([](ProfileXml& x) { x.drop << QStringLiteral("UUID"); })},
        {"UUID a number", xmlWith([](ProfileXml& x) { x.replace << QStringLiteral("<key>UUID</key><integer>5</integer>"); })},
        {"empty UUID", xmlWith([](ProfileXml& x) { x.uuid.clear(); })},
        {"UUID with a path", xmlWith([](ProfileXml& x) { x.uuid = QStringLiteral("../../evil"); })},
        {"no Name", xmlWith([](ProfileXml& x) { x.drop << QStringLiteral("Name"); })},
        {"no TeamIdentifier", xmlWith([](ProfileXml& x) { x.drop << QStringLiteral("TeamIdentifier"); })},
        {"TeamIdentifier text",
         xmlWith([](ProfileXml& x) { x.replace << QStringLiteral("<key>TeamIdentifier</key><string>T</string>"); })},
        {"TeamIdentifier empty", xmlWith([](ProfileXml& x) { x.replace << QStringLiteral("<key>TeamIdentifier</key><array/>"); })},
        {"TeamIdentifier of numbers",
         xmlWith([](ProfileXml& x) { x.replace << QStringLiteral("<key>TeamIdentifier</key><array><integer>1</integer></array>"); })},
        {"empty team", xmlWith([](ProfileXml& x) { x.team.clear(); })},
        {"no Entitlements", xmlWith([](ProfileXml& x) { x.drop << QStringLiteral("Entitlements"); })},
        {"Entitlements an array",
         xmlWith([](ProfileXml& x) { x.replace << QStringLiteral("<key>Entitlements</key><array/>"); })},
        {"identifier without a dot", xmlWith([](ProfileXml& x) { x.applicationIdentifier = QStringLiteral("TEAMONLY"); })},
    };
    // The case name streamed after the check identifies which broken key failed.
    for (const auto& [name, xml] : cases)
        EXPECT_EQ(errorOf([&] { ProvisionProfileReader::parseProfile(xml.bytes()); }), kInvalid) << name;

    // A well-formed property list whose root is an array, not a dictionary, is also a rejected
    // profile rather than a reader error.
    EXPECT_EQ(errorOf([] { ProvisionProfileReader::parseProfile("<plist version=\"1.0\"><array/></plist>"); }), kInvalid);
}

// libplist keeps a raw NUL byte inside an XML string, and its plist_get_string_val asserts there is
// none: reading such a profile aborted the whole program (found by fuzzing). A NUL in any string
// the record needs makes the profile invalid; elsewhere it is harmless.
TEST(ProfileParse, StringsWithANulByteAreInvalidNotAnAbort)
{
    // A QString holding one U+0000 character; spliced into the XML, it puts a raw zero byte into
    // the document.
    const QString nul(QChar(u'\0'));
    const QList<QPair<const char*, ProfileXml>> invalid = {
        {"application identifier", xmlWith([&](ProfileXml& x) { x.applicationIdentifier = QStringLiteral("appstore") + nul + QStringLiteral(".corvane.demo"); })},
        {"UUID", xmlWith([&](ProfileXml& x) { x.uuid += nul; })},
        {"Name", xmlWith([&](ProfileXml& x) { x.name = nul; })},
        {"team", xmlWith([&](ProfileXml& x) { x.team = QStringLiteral("TEAM") + nul; })},
    };
    for (const auto& [name, xml] : invalid) {
        // This guards the test itself: if ProfileXml escaped or dropped the NUL, the case would
        // pass without ever reaching the NUL path.
        ASSERT_TRUE(xml.bytes().contains('\0')) << name;
        EXPECT_EQ(errorOf([&] { ProvisionProfileReader::parseProfile(xml.bytes()); }), kInvalid) << name;
    }
    const ProfileXml device = xmlWith([&](ProfileXml& x) {
        x.devices = QStringLiteral("<array><string>0000") + nul + QStringLiteral("</string></array>");
    });
    // Comparing the UUID shows that the whole record was read, not merely that nothing was thrown.
    EXPECT_EQ(ProvisionProfileReader::parseProfile(device.bytes()).uuid, device.uuid);
}

TEST(ProfileParse, TextThatIsNoPropertyListFailsWithTheReadersError)
{
    // Text that is no property list fails inside the reader, whose own message is passed on; the
    // test asks only that it is non-empty and differs from kInvalid, so its wording may change.
    const QString message = errorOf([] { ProvisionProfileReader::parseProfile("certainly not a plist"); });
    EXPECT_FALSE(message.isEmpty());
    EXPECT_NE(message, kInvalid);
}

TEST(ProfileParse, ExpirationDateOfAnotherTypeIsAbsent)
{
    ProfileXml xml;
    // A date written as a string has the wrong type and is treated like a missing date, not as an
    // invalid profile.
    xml.expiration = QStringLiteral("<string>2030-01-01</string>");
    const ProvisionProfile profile = ProvisionProfileReader::parseProfile(xml.bytes());
    EXPECT_FALSE(profile.expirationDate.has_value());
    // With no date, the formatter falls back to a fixed placeholder text instead of throwing.
    EXPECT_EQ(profile.formattedExpirationDate(), QStringLiteral("未知"));
    // Called without an argument, validateExpiration is expected to throw for a missing date,
    // naming the profile's type label and its name.
    EXPECT_EQ(errorOf([&] { profile.validateExpiration(); }),
              QStringLiteral("AdHoc 描述文件缺少有效的到期时间：Test AdHoc"));
}

// ---- expiry

TEST(ProfileExpiry, EqualToNowIsExpiredOneMillisecondEarlierIsValid)
{
    // Built field by field, without the parser, so that expiry is tested on its own.
    ProvisionProfile profile;
    profile.profileType = ProvisionProfileType::appStore;
    profile.name = QStringLiteral("Store");
    const QDateTime date(QDate(2030, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    profile.expirationDate = date;

    // The boundary is strict. A "now" one millisecond before the date passes, a "now" equal to the
    // date already fails, and one second later fails too; for example, a date of 03:04:05.000 with
    // now at 03:04:04.999 is valid.
    EXPECT_EQ(errorOf([&] { profile.validateExpiration(date.addMSecs(-1)); }), QString());
    // The expected message embeds formattedExpirationDate, so it follows that method's local-time
    // output in any time zone.
    EXPECT_EQ(errorOf([&] { profile.validateExpiration(date); }),
              QStringLiteral("AppStore 描述文件已过期（到期时间：") + profile.formattedExpirationDate()
                  + QStringLiteral("）：Store"));
    EXPECT_FALSE(errorOf([&] { profile.validateExpiration(date.addSecs(1)); }).isEmpty());
}

TEST(ProfileExpiry, FormattedDateAndSummary)
{
    ProvisionProfile profile;
    profile.profileType = ProvisionProfileType::enterprise;
    profile.expirationDate = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    const QString text = profile.formattedExpirationDate();
    // Accepts "yyyy-MM-dd HH:mm:ss GMT" with an optional ±hh:mm offset, so the check holds
    // wherever the tests run.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d GMT([+-]\\d\\d:\\d\\d)?$"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    // The printed time is local, not UTC. On a UTC+8 machine, for example, the text must start
    // with 2030-01-02 11:04:05.
    const QDateTime local = profile.expirationDate->toLocalTime();
    EXPECT_TRUE(text.startsWith(local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    // validationSummary wraps the same formatted text in a message that starts with the type
    // label.
    EXPECT_EQ(profile.validationSummary(), QStringLiteral("Enterprise 描述文件校验通过（到期时间：") + text + QStringLiteral("）"));
}

TEST(ProfileLabels, TypesAndCertificates)
{
    EXPECT_EQ(label(ProvisionProfileType::adHoc), QStringLiteral("AdHoc"));
    EXPECT_EQ(label(ProvisionProfileType::appStore), QStringLiteral("AppStore"));
    EXPECT_EQ(label(ProvisionProfileType::development), QStringLiteral("Development"));
    EXPECT_EQ(label(ProvisionProfileType::enterprise), QStringLiteral("Enterprise"));
    // Only the unknown type has a label that isn't its English kind name.
    EXPECT_EQ(label(ProvisionProfileType::unknown), QStringLiteral("未知类型"));
    // rawValue gives a certificate kind's generic name; "unknown" is also the identity text that
    // profiles with an unknown certificate type end up with.
    EXPECT_EQ(rawValue(CodeSignCertificateType::appleDistribution), QStringLiteral("Apple Distribution"));
    EXPECT_EQ(rawValue(CodeSignCertificateType::appleDevelopment), QStringLiteral("Apple Development"));
    EXPECT_EQ(rawValue(CodeSignCertificateType::unknown), QStringLiteral("unknown"));
}

// ---- certificate type

TEST(ProfileCertificate, RealDerCertificatesAreReadByTheirCommonName)
{
    // The shared materials hold certificates generated as DER files, so the reader's certificate
    // parsing is exercised, not just a string match.
    const StandardMaterials& materials = StandardMaterials::get();
    EXPECT_EQ(ProvisionProfileReader::certificateType(readFile(materials.file(QStringLiteral("distribution.cer")))),
              CodeSignCertificateType::appleDistribution);
    EXPECT_EQ(ProvisionProfileReader::certificateType(readFile(materials.file(QStringLiteral("development.cer")))),
              CodeSignCertificateType::appleDevelopment);
    // A three-byte input that is no complete certificate must throw an Error rather than quietly
    // return unknown.
    EXPECT_FALSE(errorOf([] { ProvisionProfileReader::certificateType("\x30\x82\x01"); }).isEmpty());
}

TEST(ProfileCertificate, BothPrintedSubjectFormsGiveTheSameType)
{
    // Two printed subject styles, slash-separated "/KEY=value" and comma-separated "KEY = value",
    // must give the same kind. Only CN values count, so "O = Apple Distribution" stays unknown.
    // When several CNs appear, distribution wins over development, and the older iPhone prefixes
    // map to the same kinds as the Apple ones.
    const QList<QPair<QString, CodeSignCertificateType>> cases = {
        {QStringLiteral("subject= /UID=ABCDE12345/CN=Apple Distribution: Example Studio (ABCDE12345)/OU=ABCDE12345/O=Example Studio/C=US"),
         CodeSignCertificateType::appleDistribution},
        {QStringLiteral("subject=UID = ABCDE12345, CN = Apple Distribution: Example Studio (ABCDE12345), OU = ABCDE12345"),
         CodeSignCertificateType::appleDistribution},
        {QStringLiteral("subject= /CN=Apple Development: Jane (ABC123XYZ9)/O=X"), CodeSignCertificateType::appleDevelopment},
        {QStringLiteral("subject=CN = Apple Development: Jane (ABC123XYZ9), O = X"), CodeSignCertificateType::appleDevelopment},
        {QStringLiteral("subject=CN = Apple Development: A, CN = Apple Distribution: B"), CodeSignCertificateType::appleDistribution},
        {QStringLiteral("subject=CN = iPhone Distribution: Old Studio (T)"), CodeSignCertificateType::appleDistribution},
        {QStringLiteral("subject= /CN=iPhone Developer: Old (T)/O=X"), CodeSignCertificateType::appleDevelopment},
        {QStringLiteral("subject=O = Apple Distribution"), CodeSignCertificateType::unknown},
    };
    // The printed line streamed on failure tells which subject form went wrong.
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(ProvisionProfileReader::certificateTypeFromSubjectLine(line), expected) << line.toStdString();
}

TEST(ProfileCertificate, EmbeddedCertificatesDecideTheIdentityName)
{
    // Declared first so that every load below decodes in process.
    NoSecurity noSecurity;
    TempDir dir;
    QJsonArray profiles;
    // Four generated profiles: one with no certificate, one whose certificate carries both a
    // development and a distribution common name, one with an older-style certificate, and a
    // development profile.
    profiles << profileEntry(QStringLiteral("none.mobileprovision"), QStringLiteral("adhoc"), QStringLiteral("com.a.b"),
                             {{QStringLiteral("certificate"), QStringLiteral("none")}})
             << profileEntry(QStringLiteral("both.mobileprovision"), QStringLiteral("adhoc"), QStringLiteral("com.a.b"),
                             {{QStringLiteral("commonNames"),
                               QJsonArray{QStringLiteral("Apple Development: A (T)"), QStringLiteral("Apple Distribution: A (T)")}}})
             << profileEntry(QStringLiteral("other.mobileprovision"), QStringLiteral("adhoc"), QStringLiteral("com.a.b"),
                             {{QStringLiteral("certificate"), QStringLiteral("other")}})
             << profileEntry(QStringLiteral("dev.mobileprovision"), QStringLiteral("development"), QStringLiteral("com.a.b"));
    makeSigningMaterials(dir.path(), {{QStringLiteral("p12"), QJsonValue::Null},
                                      {QStringLiteral("passwordFile"), QJsonValue::Null},
                                      {QStringLiteral("certificates"), false},
                                      {QStringLiteral("profiles"), profiles}});
    // Each call reads and decodes the file from disk, so this tests loadProfile rather than only
    // parseProfile.
    auto typeOf = [&](const char* file) { return ProvisionProfileReader::loadProfile(dir.file(QString::fromLatin1(file))).certificateType; };
    EXPECT_EQ(typeOf("none.mobileprovision"), CodeSignCertificateType::unknown);
    // With both common names present, distribution wins, the same rule as for subject lines.
    EXPECT_EQ(typeOf("both.mobileprovision"), CodeSignCertificateType::appleDistribution);
    EXPECT_EQ(typeOf("other.mobileprovision"), CodeSignCertificateType::appleDevelopment);   // "iPhone Developer: …"
    EXPECT_EQ(typeOf("dev.mobileprovision"), CodeSignCertificateType::appleDevelopment);

    Logger logger;
    // Redirects the home folder into the temporary directory, so installing the chosen profile
    // writes only there.
    ScopedSettings home([&](Settings& s) { s.homeDir = dir.path(); });
    const QString folder = dir.mkdir(QStringLiteral("signing"));
    // Only the profile without a certificate is copied, so it is the one candidate in the folder.
    QFile::copy(dir.file(QStringLiteral("none.mobileprovision")), folder + QStringLiteral("/none.mobileprovision"));
    // With an unknown certificate type, the identity falls back to the "unknown" text.
    EXPECT_EQ(ProvisionProfileReader::prepareSigningConfig(folder, ExportMethod::adHoc, logger).codeSignIdentity,
              QStringLiteral("unknown"));
}

// Apple issues distribution and development certificates under older names too; a profile may
// embed several certificates of different kinds.
TEST(ProfileCertificate, EveryKindNameAndEveryEmbeddedCertificateCounts)
{
    using T = CodeSignCertificateType;
    // Three names per kind are recognised, a mix of development and distribution names counts as
    // distribution, and Developer ID Application and Mac Developer names are not recognised kinds,
    // so they give unknown.
    const QList<QPair<QStringList, T>> cases = {
        {{QStringLiteral("Apple Distribution: S (T)")}, T::appleDistribution},
        {{QStringLiteral("iPhone Distribution: S (T)")}, T::appleDistribution},
        {{QStringLiteral("iOS Distribution: S (T)")}, T::appleDistribution},
        {{QStringLiteral("Apple Development: S (T)")}, T::appleDevelopment},
        {{QStringLiteral("iPhone Developer: S (T)")}, T::appleDevelopment},
        {{QStringLiteral("iOS Development: S (T)")}, T::appleDevelopment},
        {{QStringLiteral("iPhone Developer: S (T)"), QStringLiteral("iPhone Distribution: S (T)")}, T::appleDistribution},
        {{QStringLiteral("Developer ID Application: S (T)")}, T::unknown},
        {{QStringLiteral("Mac Developer: S (T)")}, T::unknown},
    };
    // The names, joined with commas, identify the failing case.
    for (const auto& [names, expected] : cases)
        EXPECT_EQ(ProvisionProfileReader::certificateTypeFromCommonNames(names), expected) << names.join(',').toStdString();

    // Two certificates, development first: the profile is a distribution one.
    NoSecurity noSecurity;
    TempDir dir;
    QJsonArray profiles;
    profiles << profileEntry(QStringLiteral("p.mobileprovision"), QStringLiteral("adhoc"), QStringLiteral("com.a.b"));
    // The materials are generated with the older kind names, so the embedded certificates' common
    // names start with iPhone.
    makeSigningMaterials(dir.path(), {{QStringLiteral("p12"), QJsonValue::Null}, {QStringLiteral("passwordFile"), QJsonValue::Null},
                                      {QStringLiteral("distributionKind"), QStringLiteral("iPhone Distribution")},
                                      {QStringLiteral("developmentKind"), QStringLiteral("iPhone Developer")},
                                      {QStringLiteral("profiles"), profiles}});
    // Base64 of each DER file lets the certificate sit inline as a <data> element in the property
    // list.
    const QString development = QString::fromLatin1(readFile(dir.file(QStringLiteral("development.cer"))).toBase64());
    const QString distribution = QString::fromLatin1(readFile(dir.file(QStringLiteral("distribution.cer"))).toBase64());
    ProfileXml xml;
    // Development comes first and distribution second, so the array's order cannot be what decides
    // the type.
    xml.replace << QStringLiteral("<key>DeveloperCertificates</key><array><data>%1</data><data>%2</data></array>").arg(development, distribution);
    const ProvisionProfile profile = ProvisionProfileReader::parseProfile(xml.bytes());
    EXPECT_EQ(profile.certificateType, T::appleDistribution);
    // certificateNames keeps every embedded common name in array order, even though the type
    // follows the later one.
    EXPECT_EQ(profile.certificateNames, (QStringList{QStringLiteral("iPhone Developer: Test Studio (TEAM123456)"),
                                                     QStringLiteral("iPhone Distribution: Test Studio (TEAM123456)")}));
}

// xcodebuild signs with the identity it is given: the full name of the profile's certificate that
// the keychain holds, else the generic name of that certificate's kind.
TEST(ProfileCertificate, ArchiveIdentityIsTheCertificateTheKeychainHolds)
{
    // Builds a profile carrying only a certificate type and names, which is all
    // codeSignIdentityFor is expected to read.
    auto with = [](CodeSignCertificateType type, QStringList names) {
        ProvisionProfile profile;
        profile.certificateType = type;
        profile.certificateNames = std::move(names);
        return profile;
    };
    using T = CodeSignCertificateType;
    // A full identity name whose organisation part holds nested parentheses, so the part before
    // the colon must be split off correctly.
    const QString iphone = QStringLiteral("iPhone Distribution: Tencent Technology (Shenzhen) Company Limited (88L2Q4487U)");
    const QString apple = QStringLiteral("Apple Distribution: Studio (T)");
    const QString developer = QStringLiteral("iPhone Developer: Studio (T)");
    // The second argument is the list of identity names the keychain holds. A name of the profile
    // found there is returned whole; otherwise the text before the colon in the profile's own
    // certificate name is used.
    EXPECT_EQ(ProvisionProfileReader::codeSignIdentityFor(with(T::appleDistribution, {iphone}), {iphone}), iphone);
    // Nothing is held, so the prefix "iPhone Distribution" is taken from the profile's own name,
    // not the type's rawValue "Apple Distribution".
    EXPECT_EQ(ProvisionProfileReader::codeSignIdentityFor(with(T::appleDistribution, {iphone}), {}), QStringLiteral("iPhone Distribution"));
    EXPECT_EQ(ProvisionProfileReader::codeSignIdentityFor(with(T::appleDistribution, {apple}), {apple}), apple);
    // The keychain holds a distribution identity, but not the one the profile names, so that
    // identity is not used.
    EXPECT_EQ(ProvisionProfileReader::codeSignIdentityFor(with(T::appleDistribution, {apple}), {iphone}), QStringLiteral("Apple Distribution"));
    // The distribution certificate is chosen, not the development one listed first.
    EXPECT_EQ(ProvisionProfileReader::codeSignIdentityFor(with(T::appleDistribution, {developer, iphone}), {developer, iphone}), iphone);
    EXPECT_EQ(ProvisionProfileReader::codeSignIdentityFor(with(T::appleDevelopment, {developer}), {}), QStringLiteral("iPhone Developer"));
    // No names and an unknown type give the "unknown" text.
    EXPECT_EQ(ProvisionProfileReader::codeSignIdentityFor(with(T::unknown, {}), {}), QStringLiteral("unknown"));
}

// An "iPhone Distribution" profile whose certificate the keychain holds archives with that
// certificate's name.
TEST(ProfileCertificate, PreparedSigningNamesTheKeychainsCertificate)
{
    // Lets the test add an identity between the two prepareSigningConfig calls below.
    FakeKeychain keychain;
    TempDir dir;
    QJsonArray profiles;
    profiles << profileEntry(QStringLiteral("ad-hoc.mobileprovision"), QStringLiteral("adhoc"), QStringLiteral("com.a.b"));
    const QJsonObject made = makeSigningMaterials(dir.path(), {{QStringLiteral("p12"), QJsonValue::Null},
                                                               {QStringLiteral("passwordFile"), QJsonValue::Null},
                                                               {QStringLiteral("certificates"), false},
                                                               {QStringLiteral("studio"), QStringLiteral("Tencent Technology (Shenzhen) Company Limited")},
                                                               {QStringLiteral("distributionKind"), QStringLiteral("iPhone Distribution")},
                                                               {QStringLiteral("profiles"), profiles}});
    // The full distribution common name that makeSigningMaterials generated, given to the keychain
    // later.
    const QString name = made.value(QStringLiteral("distributionName")).toString();
    ScopedSettings home([&](Settings& s) { s.homeDir = dir.file(QStringLiteral("home")); });
    Logger logger;
    // Before the keychain holds the identity, only the generic kind name comes back.
    EXPECT_EQ(ProvisionProfileReader::prepareSigningConfig(dir.path(), ExportMethod::adHoc, logger).codeSignIdentity,
              QStringLiteral("iPhone Distribution"));
    keychain.addIdentity(name);
    // The same folder and method, now with the identity held, gives the full name.
    EXPECT_EQ(ProvisionProfileReader::prepareSigningConfig(dir.path(), ExportMethod::adHoc, logger).codeSignIdentity, name);
}

// ---- decoding files

// `security cms -D -i` writes a warning to standard error before the property list: the profile is
// read from standard output alone, and the warning is shown only when nothing could be read.
TEST(ProfileLoad, SecurityWarningOnStandardErrorIsNotPartOfTheProfile)
{
    const StandardMaterials& materials = StandardMaterials::get();
    ScopedSettings withSecurity([](Settings& s) { s.tools.setPath(Tool::security, fakeSecurityPath()); });
    // Makes the fake tool print its warning on standard error before the output.
    ScopedEnv warning("CORVANE_FAKE_SECURITY_CMS_WARNING", QByteArray("1"));   // the recorded case
    // The load succeeds despite the warning, so only standard output is parsed.
    const ProvisionProfile profile = ProvisionProfileReader::loadProfile(materials.file(QStringLiteral("adhoc")));
    EXPECT_EQ(profile.profileType, ProvisionProfileType::adHoc);
    EXPECT_EQ(profile.bundleID, QStringLiteral("com.corvane.demo"));

    TempDir dir;
    QJsonArray profiles;
    // The file's content is plain text, so nothing can be parsed from `security`'s output.
    profiles << profileEntry(QStringLiteral("text.mobileprovision"), QStringLiteral("adhoc"), QStringLiteral("com.a.b"),
                             {{QStringLiteral("content"), QStringLiteral("not a property list")}});
    makeSigningMaterials(dir.path(), {{QStringLiteral("p12"), QJsonValue::Null}, {QStringLiteral("passwordFile"), QJsonValue::Null},
                                      {QStringLiteral("certificates"), false}, {QStringLiteral("profiles"), profiles}});
    // When nothing parses, the error is expected to start with a read-failure prefix and to carry
    // the standard-error warning text.
    const QString error = errorOf([&] { ProvisionProfileReader::loadProfile(dir.file(QStringLiteral("text.mobileprovision"))); });
    EXPECT_TRUE(error.startsWith(QStringLiteral("未能读取数据"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("security: SecPolicySetValue: One or more parameters passed to a function were not valid.")))
        << error.toStdString();
}

TEST(ProfileLoad, GeneratedProfilesDecodeInProcessAndThroughSecurityAlike)
{
    const StandardMaterials& materials = StandardMaterials::get();
    const QStringList kinds = {QStringLiteral("adhoc"), QStringLiteral("appstore"), QStringLiteral("development"),
                               QStringLiteral("enterprise"), QStringLiteral("wildcard"), QStringLiteral("otherteam")};
    QList<ProvisionProfile> inProcess;
    {
        NoSecurity noSecurity;
        for (const QString& kind : kinds)
            inProcess << ProvisionProfileReader::loadProfile(materials.file(kind));
    }
    ScopedSettings withSecurity([](Settings& s) { s.tools.setPath(Tool::security, fakeSecurityPath()); });
    // Each profile decoded through the fake tool must equal its in-process counterpart field by
    // field, through the profile's equality operator.
    for (int i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(ProvisionProfileReader::loadProfile(materials.file(kinds[i])), inProcess[i]) << kinds[i].toStdString();

    EXPECT_EQ(inProcess[0].profileType, ProvisionProfileType::adHoc);
    EXPECT_EQ(inProcess[0].certificateType, CodeSignCertificateType::appleDistribution);
    EXPECT_EQ(inProcess[0].bundleID, QStringLiteral("com.corvane.demo"));
    EXPECT_EQ(inProcess[1].profileType, ProvisionProfileType::appStore);
    EXPECT_EQ(inProcess[2].profileType, ProvisionProfileType::development);
    EXPECT_EQ(inProcess[3].profileType, ProvisionProfileType::enterprise);
    // A wildcard identifier leaves "*" as the bundle ID.
    EXPECT_EQ(inProcess[4].bundleID, QStringLiteral("*"));
    EXPECT_EQ(inProcess[5].teamID, QStringLiteral("OTHER98765"));
    // decodeEnvelope unwraps the signed container and returns the raw property-list XML, which
    // starts with the XML declaration.
    EXPECT_EQ(ProvisionProfileReader::decodeEnvelope(readFile(materials.file(QStringLiteral("adhoc")))).left(5), QByteArray("<?xml"));

    // A profile `security` cannot decode fails with the runner's error.
    try {
        // A profile `security` cannot decode surfaces as a ShellError of kind commandFailed, not
        // as kInvalid.
        ProvisionProfileReader::loadProfile(materials.file(QStringLiteral("broken")));
        ADD_FAILURE() << "a truncated profile decoded";
    } catch (const ShellError& error) {
        EXPECT_EQ(error.kind(), ShellError::Kind::commandFailed);
    }
}

TEST(ProfileLoad, AnUnchangedFileIsDecodedOnceAndAChangedOneAgain)
{
    // One export reads the same profiles many times; each decode is a `security` process.
    const StandardMaterials& materials = StandardMaterials::get();
    TempDir dir;
    ScopedSettings withSecurity([](Settings& s) { s.tools.setPath(Tool::security, fakeSecurityPath()); });
    // The fake tool appends one JSON line per call to this file; counting "cms" occurrences gives
    // the number of decodes.
    ScopedEnv log("CORVANE_FAKE_SECURITY_LOG", dir.file(QStringLiteral("calls.jsonl")).toUtf8());
    const auto decodes = [&] { return readFile(dir.file(QStringLiteral("calls.jsonl"))).count("\"cms\""); };
    const QString profile = dir.file(QStringLiteral("chosen.mobileprovision"));
    // A copy at a path of the test's own, so it can be rewritten and replaced below.
    writeFile(profile, readFile(materials.file(QStringLiteral("adhoc"))));

    EXPECT_EQ(ProvisionProfileReader::loadProfile(profile).profileType, ProvisionProfileType::adHoc);
    EXPECT_EQ(ProvisionProfileReader::loadProfile(profile).profileType, ProvisionProfileType::adHoc);
    // Two loads and one decode: the second load reuses the earlier result for the unchanged file.
    EXPECT_EQ(decodes(), 1);

    // Rewritten in place, and replaced by another file under the same name: both are read again.
    writeFile(profile, readFile(materials.file(QStringLiteral("appstore"))));
    EXPECT_EQ(ProvisionProfileReader::loadProfile(profile).profileType, ProvisionProfileType::appStore);
    // A rewrite in place changes the content, so the count rises from 1 to 2.
    EXPECT_EQ(decodes(), 2);
    const QString replacement = writeFile(dir.file(QStringLiteral("new.mobileprovision")), readFile(materials.file(QStringLiteral("development"))));
    ASSERT_TRUE(QFile::remove(profile));
    // Remove plus rename puts a different file under the same path, and it must still be noticed
    // and decoded again (count 3).
    ASSERT_TRUE(QFile::rename(replacement, profile));
    EXPECT_EQ(ProvisionProfileReader::loadProfile(profile).profileType, ProvisionProfileType::development);
    EXPECT_EQ(decodes(), 3);

    // A file that failed is tried again each time.
    writeFile(profile, "not a profile");
    EXPECT_THROW(ProvisionProfileReader::loadProfile(profile), Error);
    EXPECT_THROW(ProvisionProfileReader::loadProfile(profile), Error);
    // Two failed loads decode twice, taking the count from 3 to 5, so failures are not remembered.
    EXPECT_EQ(decodes(), 5);
}

TEST(ProfileLoad, HostileFilesFailWithoutCrashingAndAreSkippedWhileChoosing)
{
    NoSecurity noSecurity;
    TempDir dir;
    const QByteArray valid = readFile(StandardMaterials::get().file(QStringLiteral("adhoc")));
    QJsonArray profiles;
    // One profile whose content is plain text, and one whose UUID is set to a number.
    profiles << profileEntry(QStringLiteral("text.mobileprovision"), QStringLiteral("adhoc"), QStringLiteral("com.a.b"),
                             {{QStringLiteral("content"), QStringLiteral("hello, not a property list")}})
             << profileEntry(QStringLiteral("types.mobileprovision"), QStringLiteral("adhoc"), QStringLiteral("com.a.b"),
                             {{QStringLiteral("set"), QJsonObject{{QStringLiteral("UUID"), 5}}}});
    makeSigningMaterials(dir.path(), {{QStringLiteral("p12"), QJsonValue::Null},
                                      {QStringLiteral("passwordFile"), QJsonValue::Null},
                                      {QStringLiteral("certificates"), false},
                                      {QStringLiteral("profiles"), profiles}});
    // 4096 identical bytes with no profile envelope.
    dir.write(QStringLiteral("random.mobileprovision"), QByteArray(4096, '\x5a'));
    // The first half of a valid profile, cut off mid-envelope.
    dir.write(QStringLiteral("truncated.mobileprovision"), valid.left(valid.size() / 2));
    dir.write(QStringLiteral("empty.mobileprovision"), QByteArray());
    {
        // Resized one byte past kMaxProfileBytes, so the size limit is reached without writing
        // real content; the block closes the file before anything loads it.
        QFile huge(dir.file(QStringLiteral("huge.mobileprovision")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(ProvisionProfileReader::kMaxProfileBytes + 1));
    }
    dir.write(QStringLiteral("target.bin"), valid);
    // A symbolic link to a valid profile is expected to be refused with kInvalid rather than
    // followed.
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("target.bin")), dir.file(QStringLiteral("link.mobileprovision"))));
    // A folder whose name looks like a profile file.
    dir.mkdir(QStringLiteral("folder.mobileprovision"));

    const QStringList hostile = {
        QStringLiteral("text"), QStringLiteral("types"), QStringLiteral("random"), QStringLiteral("truncated"),
        QStringLiteral("empty"), QStringLiteral("huge"), QStringLiteral("link"), QStringLiteral("folder"),
    };
    // Each hostile entry must end in an Error with a message, not in a crash or another exception.
    for (const QString& name : hostile) {
        const QString path = dir.file(name + QStringLiteral(".mobileprovision"));
        EXPECT_FALSE(errorOf([&] { ProvisionProfileReader::loadProfile(path); }).isEmpty()) << name.toStdString();
    }
    EXPECT_EQ(errorOf([&] { ProvisionProfileReader::loadProfile(dir.file(QStringLiteral("link.mobileprovision"))); }), kInvalid);

    // The listing matches on names only, so the link and the folder are included, giving the eight
    // hostile entries; target.bin is not.
    const QStringList listed = ProvisionProfileReader::listFiles(dir.path(), QStringLiteral("mobileprovision"));
    EXPECT_EQ(listed.size(), hostile.size());
    // findProfileURL skips each failing file instead of throwing, and finds nothing.
    EXPECT_FALSE(ProvisionProfileReader::findProfileURL(listed, ExportMethod::adHoc).has_value());

    // A good profile after all of them is still found.
    dir.write(QStringLiteral("zz-good.mobileprovision"), valid);
    // The "zz" prefix places the good file after the others in name order, so it is reached only
    // after every hostile file has been tried.
    EXPECT_EQ(ProvisionProfileReader::findProfileURL(
                  ProvisionProfileReader::listFiles(dir.path(), QStringLiteral("mobileprovision")), ExportMethod::adHoc),
              dir.file(QStringLiteral("zz-good.mobileprovision")));
}

// ---- choosing and installing

TEST(ProfileChoice, ListingIsExactAndCaseSensitive)
{
    TempDir dir;
    dir.write(QStringLiteral("a.mobileprovision"), "x");
    dir.write(QStringLiteral("B.MOBILEPROVISION"), "x");
    dir.write(QStringLiteral("c.mobileprovision.bak"), "x");
    dir.write(QStringLiteral("sub/d.mobileprovision"), "x");
    // Only an exact, case-sensitive ".mobileprovision" ending in the folder itself is listed;
    // upper-case names, longer suffixes and subfolders are not.
    EXPECT_EQ(ProvisionProfileReader::listFiles(dir.path(), QStringLiteral("mobileprovision")),
              QStringList{dir.file(QStringLiteral("a.mobileprovision"))});
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ProvisionProfileReader::listFiles(dir.file(QStringLiteral("missing")), QStringLiteral("mobileprovision")).isEmpty());
}

TEST(ProfileChoice, DevelopmentAndAdHocFolderServesOnlyAdHoc)
{
    NoSecurity noSecurity;
    TempDir dir;
    // The prefixes a, b and c fix the name order, with the ad hoc profile last.
    copyStandard(dir.path(), {{QStringLiteral("development"), QStringLiteral("a-dev.mobileprovision")},
                              {QStringLiteral("enterprise"), QStringLiteral("b-ent.mobileprovision")},
                              {QStringLiteral("adhoc"), QStringLiteral("c-adhoc.mobileprovision")}});
    const QStringList files = ProvisionProfileReader::listFiles(dir.path(), QStringLiteral("mobileprovision"));
    // Development and enterprise profiles are not used for an ad hoc export; only the last file
    // matches.
    EXPECT_EQ(ProvisionProfileReader::findProfileURL(files, ExportMethod::adHoc), dir.file(QStringLiteral("c-adhoc.mobileprovision")));
    // None of the three serves an App Store export.
    EXPECT_FALSE(ProvisionProfileReader::findProfileURL(files, ExportMethod::appStore).has_value());

    Logger logger;
    ScopedSettings home([&](Settings& s) { s.homeDir = dir.file(QStringLiteral("home")); });
    // With no match, prepareSigningConfig throws a fixed not-found message and logs nothing.
    EXPECT_EQ(errorOf([&] { ProvisionProfileReader::prepareSigningConfig(dir.path(), ExportMethod::appStore, logger); }),
              QStringLiteral("未找到匹配的 mobileprovision"));
    EXPECT_TRUE(logMessages(logger).isEmpty());
}

// An ad hoc profile in a signing folder, installed into a home folder of the test's own.
class ProfileInstall : public ::testing::Test {
protected:
    // Runs after every member below is constructed, so folder already exists.
    void SetUp() override { copyStandard(folder, {{QStringLiteral("adhoc"), QStringLiteral("ad-hoc.mobileprovision")}}); }

    // Members are initialised in declaration order: dir must exist before folder and home call it,
    // and settings reads home, so the order of these lines matters.
    NoSecurity noSecurity;
    TempDir dir;
    const QString folder = dir.mkdir(QStringLiteral("signing"));
    const QString home = dir.file(QStringLiteral("home"));
    ScopedSettings settings{[this](Settings& s) { s.homeDir = home; }};
};

TEST_F(ProfileInstall, InstallingTwiceCopiesOnceIntoBothProfileFolders)
{
    // Loaded directly for comparison with what prepareSigningConfig reports and installs.
    const ProvisionProfile profile = ProvisionProfileReader::loadProfile(folder + QStringLiteral("/ad-hoc.mobileprovision"));

    Logger logger;
    const SigningConfig config = ProvisionProfileReader::prepareSigningConfig(folder, ExportMethod::adHoc, logger);
    EXPECT_EQ(config.teamID, QStringLiteral("TEAM123456"));
    EXPECT_EQ(config.bundleID, QStringLiteral("com.corvane.demo"));
    EXPECT_EQ(config.provisioningUUID, profile.uuid);
    EXPECT_EQ(config.profileName, profile.name);
    EXPECT_EQ(config.exportMethod, ExportMethod::adHoc);
    // The standard ad hoc profile is expected to yield the generic distribution name here.
    EXPECT_EQ(config.codeSignIdentity, QStringLiteral("Apple Distribution"));
    // profileStoreFolders(home) lists the folders a profile is installed into; each must hold a
    // byte-identical copy named by its UUID.
    for (const QString& store : ProvisionProfileReader::profileStoreFolders(home)) {
        EXPECT_EQ(readFile(store + QLatin1Char('/') + profile.uuid + QStringLiteral(".mobileprovision")),
                  readFile(folder + QStringLiteral("/ad-hoc.mobileprovision")));
    }
    // A second call returns an equal config, and the log shows no second install line, so an
    // existing copy is not written again.
    EXPECT_EQ(ProvisionProfileReader::prepareSigningConfig(folder, ExportMethod::adHoc, logger), config);
    EXPECT_EQ(logMessages(logger), (QStringList{QStringLiteral("使用 Provision：ad-hoc.mobileprovision"),
                                                QStringLiteral("已安装 Provisioning Profile：") + profile.name,
                                                QStringLiteral("使用 Provision：ad-hoc.mobileprovision")}));

    // A copy missing from only the newer folder is made again, and logged.
    QFile::remove(ProvisionProfileReader::profileStoreFolders(home).last() + QLatin1Char('/') + profile.uuid
                  + QStringLiteral(".mobileprovision"));
    Logger second;
    ProvisionProfileReader::prepareSigningConfig(folder, ExportMethod::adHoc, second);
    EXPECT_EQ(logMessages(second).last(), QStringLiteral("已安装 Provisioning Profile：") + profile.name);
}

// An installed profile is not copied again; one cut short by a full disk would stay broken for
// good, so none may take its name.
TEST_F(ProfileInstall, AFullDiskInstallsNoTruncatedProfile)
{
    const QByteArray bytes = readFile(folder + QStringLiteral("/ad-hoc.mobileprovision"));
    // The profile must exceed twice the 1024-byte limit below, so the copy is sure to be cut
    // short.
    ASSERT_GT(bytes.size(), 2048);

    Logger logger;
    try {
        // The write limit holds for this block only, and the install is expected to fail with
        // SystemError.
        FileSizeLimit limit(1024);
        ProvisionProfileReader::prepareSigningConfig(folder, ExportMethod::adHoc, logger);
        FAIL() << "a profile beyond the limit cannot be installed";
    } catch (const SystemError&) {
    }
    // Not even a partial or temporary file may remain in either store folder.
    for (const QString& store : ProvisionProfileReader::profileStoreFolders(home))
        EXPECT_EQ(listTree(store), QStringList()) << store.toStdString();

    // With room again it is installed whole.
    ProvisionProfileReader::prepareSigningConfig(folder, ExportMethod::adHoc, logger);
    for (const QString& store : ProvisionProfileReader::profileStoreFolders(home))
        EXPECT_EQ(readFile(store + QLatin1Char('/') + listTree(store).value(0)), bytes);
}

TEST(ProfileChoice, ExpiredChoiceIsRaisedAndNothingIsInstalled)
{
    NoSecurity noSecurity;
    TempDir dir;
    // A standard profile that has already expired, placed as the only candidate.
    copyStandard(dir.path(), {{QStringLiteral("expired"), QStringLiteral("store.mobileprovision")}});
    const QString home = dir.file(QStringLiteral("home"));
    ScopedSettings settings([&](Settings& s) { s.homeDir = home; });
    Logger logger;
    const QString message =
        errorOf([&] { ProvisionProfileReader::prepareSigningConfig(dir.path(), ExportMethod::appStore, logger); });
    // Expiry is checked before installing: the message names the expiry, and the home folder gets
    // no Library folder at all.
    EXPECT_TRUE(message.startsWith(QStringLiteral("AppStore 描述文件已过期（到期时间："))) << message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/Library")));
    // A signing folder that does not exist also ends in an error rather than a config.
    EXPECT_EQ(errorOf([&] { ProvisionProfileReader::prepareSigningConfig(dir.file(QStringLiteral("none")), ExportMethod::appStore, logger); })
                  .isEmpty(),
              false);
}

} // namespace
