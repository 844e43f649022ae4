#include "ipa/IPAExportTypes.h"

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

} // namespace corvane
