#include "cli/CliCommand.h"

#include "core/PackageVerification.h"
#include "core/ZipReader.h"
#include "ipa/IpaVerifier.h"

#if __has_include("android/AndroidPackageVerifier.h")
#include "android/AndroidPackageVerifier.h"
#define CORVANE_VERIFY_ANDROID 1
#endif

#include <QJsonDocument>

namespace corvane::cli {

namespace {

// The kind of package at `path`: by its extension, else by what it holds (an IPA has
// Payload/<name>.app, an AAB base/manifest/AndroidManifest.xml, an APK AndroidManifest.xml at
// its root). Empty when it is none of them.
QString packageKind(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("ipa") || suffix == QLatin1String("apk") || suffix == QLatin1String("aab"))
        return suffix;
    QString error;
    const std::optional<ZipReader> zip = ZipReader::open(path, &error);
    if (!zip)
        return QString();
    if (zip->contains(QStringLiteral("base/manifest/AndroidManifest.xml")))
        return QStringLiteral("aab");
    if (zip->contains(QStringLiteral("AndroidManifest.xml")))
        return QStringLiteral("apk");
    for (const ZipReader::Entry& entry : zip->entries()) {
        if (entry.name.startsWith(QLatin1String("Payload/")) && entry.name.section(QLatin1Char('/'), 1, 1).endsWith(QLatin1String(".app")))
            return QStringLiteral("ipa");
    }
    return QString();
}

PackageReport verifyPackage(const QString& path)
{
    const QString kind = packageKind(path);
    if (kind == QLatin1String("ipa"))
        return IpaVerifier::verify(path, std::nullopt);
#ifdef CORVANE_VERIFY_ANDROID
    if (kind == QLatin1String("apk") || kind == QLatin1String("aab"))
        return verifyAndroidPackage(path, std::nullopt);
#endif
    PackageReport report = PackageReport::forFile(path, kind);
    if (report.failed())
        return report;
    if (kind.isEmpty())
        report.fail(QStringLiteral("kind"), QStringLiteral("无法识别的安装包（应为 IPA、APK 或 AAB）：") + report.file);
    else
        report.fail(QStringLiteral("kind"), QStringLiteral("此版本不能校验 ") + kind.toUpper() + QStringLiteral(" 安装包：") + report.file);
    return report;
}

// `verify [--json] FILE…`: checks packages the way an export checks what it made, without the
// export's expectations.
class VerifyCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("verify"); }
    QString synopsis() const override { return QStringLiteral("verify [--json] FILE…"); }
    QString summary() const override
    {
        return QStringLiteral("check IPA/APK/AAB packages (signing, profile, versions); exit 0 when no check fails");
    }

    int execute(const QStringList& arguments, CliIo& io) override
    {
        QCommandLineParser parser;
        const QCommandLineOption json(QStringLiteral("json"));
        parser.addOption(json);
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        if (!parser.parse(QStringList{name()} + arguments) || parser.positionalArguments().isEmpty())
            return usageError(io);
        const QStringList files = pathArguments(parser);
        for (const QString& file : files) {
            if (file.isEmpty())
                return usageError(io);
        }

        // With --json the document alone goes to standard output and the lines to standard error.
        QTextStream& lines = parser.isSet(json) ? io.err : io.out;
        QList<PackageReport> reports;
        bool failed = false;
        for (const QString& file : files) {
            const PackageReport report = verifyPackage(file);
            if (!reports.isEmpty())
                lines << '\n';
            for (const QString& line : report.lines())
                lines << line << '\n';
            lines.flush();
            failed = failed || report.failed();
            reports.append(report);
        }
        if (parser.isSet(json)) {
            io.out << QString::fromUtf8(QJsonDocument(verification::reportDocument(reports, QDateTime::currentDateTime()))
                                            .toJson(QJsonDocument::Indented));
            io.out.flush();
        }
        return failed ? 1 : 0;
    }
};

} // namespace

} // namespace corvane::cli

using corvane::cli::VerifyCommand;
CORVANE_REGISTER_COMMAND(VerifyCommand)
