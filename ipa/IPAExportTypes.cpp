#include "ipa/IPAExportTypes.h"

#include <QRegularExpression>

namespace corvane {

QList<ExportMethod> allExportMethods() { return {ExportMethod::adHoc, ExportMethod::appStore}; }

QString rawValue(ExportMethod method)
{
    return method == ExportMethod::adHoc ? QStringLiteral("ad-hoc") : QStringLiteral("app-store-connect");
}

QString label(ExportMethod method)
{
    return method == ExportMethod::adHoc ? QStringLiteral("AdHoc") : QStringLiteral("AppStore");
}

std::optional<ExportMethod> exportMethodFromRawValue(const QString& raw)
{
    if (raw == QLatin1String("ad-hoc"))
        return ExportMethod::adHoc;
    if (raw == QLatin1String("app-store-connect"))
        return ExportMethod::appStore;
    return std::nullopt;
}

std::optional<XcodeVersion> XcodeVersion::parse(const QString& output)
{
    static const QRegularExpression versionLine(QStringLiteral("^\\s*Xcode\\s+(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?\\s*$"),
                                                QRegularExpression::MultilineOption);
    static const QRegularExpression buildLine(QStringLiteral("^\\s*Build version\\s+(\\S+)\\s*$"),
                                              QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = versionLine.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    XcodeVersion version;
    version.major = match.captured(1).toInt();
    version.minor = match.captured(2).toInt();
    version.patch = match.captured(3).toInt();
    const QRegularExpressionMatch build = buildLine.match(output);
    if (build.hasMatch())
        version.build = build.captured(1);
    return version;
}

QString XcodeVersion::text() const
{
    QString text = QString::number(major) + QLatin1Char('.') + QString::number(minor);
    if (patch > 0)
        text += QLatin1Char('.') + QString::number(patch);
    return text;
}

QString exportOptionsMethod(ExportMethod method, const std::optional<XcodeVersion>& version)
{
    if (!version)
        return rawValue(method);
    if (method == ExportMethod::adHoc)
        return version->atLeast(15, 4) ? QStringLiteral("release-testing") : QStringLiteral("ad-hoc");
    return version->atLeast(15, 3) ? QStringLiteral("app-store-connect") : QStringLiteral("app-store");
}

} // namespace corvane
