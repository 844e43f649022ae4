#include "project/AndroidManifestFacts.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace corvane {

namespace {

// The text between the first and the second double quote of a matched attribute.
std::optional<QString> quotedValue(const QString& matched)
{
    const qsizetype first = matched.indexOf(QLatin1Char('"'));
    if (first < 0)
        return std::nullopt;
    const qsizetype second = matched.indexOf(QLatin1Char('"'), first + 1);
    if (second < 0)
        return std::nullopt;
    return matched.mid(first + 1, second - first - 1);
}

} // namespace

std::optional<QString> findAndroidManifest(const QString& projectDir)
{
    for (const char* relative : {"AndroidManifest.xml", "app/src/main/AndroidManifest.xml", "src/main/AndroidManifest.xml"}) {
        const QString path = projectDir + QLatin1Char('/') + QLatin1String(relative);
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

std::optional<std::pair<QString, QString>> readManifestVersions(const QString& manifestPath)
{
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    static const QRegularExpression code(QStringLiteral("android:versionCode\\s*=\\s*\"([^\"]+)\""));
    static const QRegularExpression name(QStringLiteral("android:versionName\\s*=\\s*\"([^\"]+)\""));
    const QRegularExpressionMatch codeMatch = code.match(text);
    const QRegularExpressionMatch nameMatch = name.match(text);
    if (!codeMatch.hasMatch() || !nameMatch.hasMatch())
        return std::nullopt;
    const auto codeValue = quotedValue(codeMatch.captured(0));
    const auto nameValue = quotedValue(nameMatch.captured(0));
    if (!codeValue || !nameValue)
        return std::nullopt;
    return std::make_pair(*codeValue, *nameValue);
}

} // namespace corvane
