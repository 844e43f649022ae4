#include "core/PackageVerification.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace corvane {

QString verdictMark(CheckVerdict verdict)
{
    switch (verdict) {
    case CheckVerdict::ok: return QStringLiteral("✅");
    case CheckVerdict::warning: return QStringLiteral("⚠️");
    case CheckVerdict::failure: return QStringLiteral("❌");
    }
    return QString();
}

QString verdictName(CheckVerdict verdict)
{
    switch (verdict) {
    case CheckVerdict::ok: return QStringLiteral("ok");
    case CheckVerdict::warning: return QStringLiteral("warning");
    case CheckVerdict::failure: return QStringLiteral("failure");
    }
    return QString();
}

bool PackageReport::failed() const
{
    return std::any_of(checks.begin(), checks.end(), [](const PackageCheck& c) { return c.verdict == CheckVerdict::failure; });
}

bool PackageReport::warned() const
{
    return std::any_of(checks.begin(), checks.end(), [](const PackageCheck& c) { return c.verdict == CheckVerdict::warning; });
}

std::optional<PackageCheck> PackageReport::firstFailure() const
{
    for (const PackageCheck& check : checks) {
        if (check.verdict == CheckVerdict::failure)
            return check;
    }
    return std::nullopt;
}

QJsonObject PackageReport::toJson() const
{
    QJsonArray list;
    for (const PackageCheck& check : checks) {
        list.append(QJsonObject{{QStringLiteral("id"), check.id},
                                {QStringLiteral("verdict"), verdictName(check.verdict)},
                                {QStringLiteral("text"), check.text}});
    }
    return QJsonObject{{QStringLiteral("file"), file},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("size"), double(size)},
                       {QStringLiteral("sha256"), sha256},
                       {QStringLiteral("identity"), identity},
                       {QStringLiteral("versions"), versions},
                       {QStringLiteral("signing"), signing},
                       {QStringLiteral("checks"), list},
                       {QStringLiteral("failed"), failed()}};
}

QStringList PackageReport::lines() const
{
    QStringList out;
    out << QStringLiteral("校验安装包：") + QFileInfo(file).fileName();
    for (const PackageCheck& check : checks)
        out << check.line();
    return out;
}

PackageReport PackageReport::forFile(const QString& path, const QString& kind)
{
    PackageReport report;
    report.file = QFileInfo(path).absoluteFilePath();
    report.kind = kind;
    const QFileInfo info(path);
    const std::optional<QString> digest = info.isFile() ? verification::fileSha256(path) : std::nullopt;
    if (!digest) {
        report.fail(QStringLiteral("file"), QStringLiteral("无法读取安装包：") + report.file);
        return report;
    }
    report.size = info.size();
    report.sha256 = *digest;
    return report;
}

namespace verification {

void logReport(Logger& logger, const PackageReport& report, const QString& stage)
{
    logger.log(QStringLiteral("校验安装包：") + QFileInfo(report.file).fileName(), LogLevel::info, stage);
    for (const PackageCheck& check : report.checks) {
        const LogLevel level = check.verdict == CheckVerdict::failure ? LogLevel::error
            : check.verdict == CheckVerdict::warning                 ? LogLevel::warn
                                                                     : LogLevel::info;
        logger.log(check.line(), level, stage);
    }
}

QJsonObject reportDocument(const QList<PackageReport>& reports, const QDateTime& when)
{
    QJsonArray packages;
    bool failed = false;
    for (const PackageReport& report : reports) {
        packages.append(report.toJson());
        failed = failed || report.failed();
    }
    return QJsonObject{{QStringLiteral("generatedAt"), when.toString(Qt::ISODate)},
                       {QStringLiteral("failed"), failed},
                       {QStringLiteral("packages"), packages}};
}

QString reportFileName(const QDateTime& when)
{
    return QStringLiteral("verification_") + when.toString(QStringLiteral("yyMMddHHmmss")) + QStringLiteral(".json");
}

QString writeReportFile(const QString& folder, const QList<PackageReport>& reports, const QDateTime& when)
{
    const QString path = QDir(folder).filePath(reportFileName(when));
    QSaveFile file(path);
    const QByteArray bytes = QJsonDocument(reportDocument(reports, when)).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw SystemError(QStringLiteral("无法写入校验报告（") + file.errorString() + QStringLiteral("）：") + path);
    return path;
}

void throwIfFailed(const QList<PackageReport>& reports)
{
    for (const PackageReport& report : reports) {
        if (const auto failure = report.firstFailure())
            throw PackageVerificationError(failure->text);
    }
}

std::optional<QString> fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace verification

} // namespace corvane
