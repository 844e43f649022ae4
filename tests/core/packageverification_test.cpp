/*
 * Checks PackageReport and the verification helpers that use it. ok, warn and fail add checks in
 * order, and those checks decide failed(), warned() and firstFailure(). throwIfFailed turns the
 * first failed check of the first failing report into a PackageVerificationError. The same report
 * feeds lines() and logReport for the log, toJson and writeReportFile for a JSON file, and
 * forFile, which builds a report from a file's size and digest.
 */
#include "core/PackageVerification.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Holds one check of each verdict plus a second failure, so the order of failures matters. The
// large size exercises 64-bit values in JSON.
PackageReport sampleReport()
{
    PackageReport report;
    report.file = QStringLiteral("/out/Game_1.2_7_ad-hoc_2603140905.ipa");
    report.kind = QStringLiteral("ipa");
    report.size = 5000000000LL;   // beyond 32 bits: sizes must survive the JSON document
    report.sha256 = QString(64, QLatin1Char('a'));
    report.identity = {{QStringLiteral("bundleIdentifier"), QStringLiteral("com.example.game")}};
    report.versions = {{QStringLiteral("version"), QStringLiteral("1.2")}, {QStringLiteral("build"), QStringLiteral("7")}};
    report.signing = {{QStringLiteral("teamID"), QStringLiteral("ABCDE12345")}};
    report.ok(QStringLiteral("bundle-id"), QStringLiteral("包名：com.example.game"));
    report.warn(QStringLiteral("profile-expiry"), QStringLiteral("描述文件 12 天后过期"));
    report.fail(QStringLiteral("profile-uuid"), QStringLiteral("描述文件不是本次选择的"));
    report.fail(QStringLiteral("team"), QStringLiteral("团队不符"));
    return report;
}

} // namespace

TEST(PackageVerification, VerdictsDecideFailureAndTheFirstFailureIsTheMessage)
{
    PackageReport report;
    // An empty report has no checks and does not fail.
    EXPECT_FALSE(report.failed());
    report.warn(QStringLiteral("w"), QStringLiteral("warned"));
    EXPECT_FALSE(report.failed());
    EXPECT_TRUE(report.warned());
    // A report with only warnings does not throw.
    EXPECT_NO_THROW(verification::throwIfFailed({report}));

    const PackageReport bad = sampleReport();
    EXPECT_TRUE(bad.failed());
    ASSERT_TRUE(bad.firstFailure());
    EXPECT_EQ(bad.firstFailure()->id, QStringLiteral("profile-uuid"));
    try {
        // The report that passes comes first. The error text is that of the first failed check in
        // the failing report, not the later "团队不符".
        verification::throwIfFailed({report, bad});
        FAIL() << "a failed report must throw";
    } catch (const PackageVerificationError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("描述文件不是本次选择的"));
    }
}

TEST(PackageVerification, LinesAndLogCarryOneMarkedLinePerCheck)
{
    const PackageReport report = sampleReport();
    // A header with the file name alone, without its folder, then one marked line per check in the
    // order added: ✅ for ok, ⚠️ for a warning, ❌ for a failure.
    EXPECT_EQ(report.lines(), (QStringList{QStringLiteral("校验安装包：Game_1.2_7_ad-hoc_2603140905.ipa"),
                                           QStringLiteral("✅ 包名：com.example.game"), QStringLiteral("⚠️ 描述文件 12 天后过期"),
                                           QStringLiteral("❌ 描述文件不是本次选择的"), QStringLiteral("❌ 团队不符")}));

    Logger logger;
    verification::logReport(logger, report);
    // sync makes sure every queued write has been applied before the entries are read.
    logger.sync();
    const QList<LogEntry> logs = logger.logs();
    ASSERT_EQ(logs.size(), 5);
    // The header and ok lines log at info level, warnings at warn and failures at error, all under
    // the VERIFY stage.
    const QList<LogLevel> levels = {LogLevel::info, LogLevel::info, LogLevel::warn, LogLevel::error, LogLevel::error};
    for (qsizetype i = 0; i < logs.size(); ++i) {
        EXPECT_EQ(logs.at(i).stage, QStringLiteral("VERIFY"));
        EXPECT_EQ(logs.at(i).level, levels.at(i)) << i;
        EXPECT_EQ(logs.at(i).message, report.lines().at(i));
    }
}

TEST(PackageVerification, ReportFileHoldsEveryPackageAndSurvivesARoundTrip)
{
    QTemporaryDir dir;
    PackageReport good;
    good.file = dir.filePath(QStringLiteral("b.apk"));
    good.kind = QStringLiteral("apk");
    good.ok(QStringLiteral("signature"), QStringLiteral("签名：v2"));
    const QDateTime when(QDate(2026, 3, 14), QTime(9, 5, 7));
    const QString path = verification::writeReportFile(dir.path(), {sampleReport(), good}, when);
    // The file name is "verification_" followed by the two-digit year, month, day, hour, minute
    // and second.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("verification_260314090507.json"));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    // The document fails when any of its packages failed.
    EXPECT_TRUE(document.value(QStringLiteral("failed")).toBool());
    EXPECT_TRUE(document.value(QStringLiteral("generatedAt")).toString().startsWith(QStringLiteral("2026-03-14T09:05:07")));
    const QJsonArray packages = document.value(QStringLiteral("packages")).toArray();
    ASSERT_EQ(packages.size(), 2);
    const QJsonObject first = packages.at(0).toObject();
    // Each package in the file is exactly its toJson object, in the order the reports were given.
    EXPECT_EQ(first, sampleReport().toJson());
    EXPECT_EQ(first.value(QStringLiteral("size")).toInteger(), 5000000000LL);
    EXPECT_EQ(first.value(QStringLiteral("versions")).toObject().value(QStringLiteral("build")).toString(), QStringLiteral("7"));
    const QJsonArray checks = first.value(QStringLiteral("checks")).toArray();
    ASSERT_EQ(checks.size(), 4);
    // The verdict is spelled "warning" in JSON, and each check keeps its id and text.
    EXPECT_EQ(checks.at(1).toObject(), (QJsonObject{{QStringLiteral("id"), QStringLiteral("profile-expiry")},
                                                    {QStringLiteral("verdict"), QStringLiteral("warning")},
                                                    {QStringLiteral("text"), QStringLiteral("描述文件 12 天后过期")}}));
    // A package that passed carries failed as false.
    EXPECT_FALSE(packages.at(1).toObject().value(QStringLiteral("failed")).toBool());

    // A folder that cannot take the file is a thrown error, not a silent success.
    EXPECT_THROW(verification::writeReportFile(dir.filePath(QStringLiteral("missing/folder")), {good}, when), SystemError);
}

TEST(PackageVerification, ReportForAFileHasItsSizeAndDigest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ipa"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    const PackageReport report = PackageReport::forFile(path, QStringLiteral("ipa"));
    EXPECT_EQ(report.size, 3);
    // SHA-256("abc") from FIPS 180-2.
    EXPECT_EQ(report.sha256, QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_FALSE(report.failed());

    // A file that cannot be read does not throw. It yields a failed report whose first check
    // begins with "无法读取安装包：".
    const PackageReport missing = PackageReport::forFile(dir.filePath(QStringLiteral("gone.ipa")), QStringLiteral("ipa"));
    EXPECT_TRUE(missing.failed());
    EXPECT_TRUE(missing.checks.first().text.startsWith(QStringLiteral("无法读取安装包：")));
}
