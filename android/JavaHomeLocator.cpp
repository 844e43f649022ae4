#include "android/JavaHomeLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace corvane {

std::optional<JavaHomeLocator::Version> JavaHomeLocator::readVersion(const QString& home)
{
    QFile file(home + QStringLiteral("/release"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The file is small; a huge one is not a JDK's release file.
    const QString text = QString::fromUtf8(file.read(64 * 1024));
    static const QRegularExpression line(QStringLiteral("^JAVA_VERSION=\"?([0-9][0-9._+-]*)\"?\\s*$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    Version version;
    for (const QString& part : match.captured(1).split(QRegularExpression(QStringLiteral("[._+-]")), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int number = part.toInt(&ok);
        if (!ok)
            break;
        version << number;
    }
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

int JavaHomeLocator::majorVersion(const Version& version)
{
    if (version.isEmpty())
        return 0;
    if (version.first() == 1 && version.size() > 1)
        return version.at(1);
    return version.first();
}

QString JavaHomeLocator::versionText(const Version& version)
{
    QStringList parts;
    for (int part : version)
        parts << QString::number(part);
    return parts.join(QLatin1Char('.'));
}

std::optional<QString> JavaHomeLocator::newestHome(const QString& javaHomeEnv, const QString& jvmDir, int minimumMajor, int maximumMajor)
{
    QStringList candidates;
    if (!javaHomeEnv.isEmpty())
        candidates << QDir::cleanPath(javaHomeEnv);
    if (!jvmDir.isEmpty()) {
        const QStringList names = QDir(jvmDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names)
            candidates << QDir::cleanPath(jvmDir + QLatin1Char('/') + name);
    }

    std::optional<QString> best;
    Version bestVersion;
    for (const QString& home : std::as_const(candidates)) {
        if (!QFileInfo::exists(home + QStringLiteral("/bin/java")))
            continue;
        const std::optional<Version> version = readVersion(home);
        if (!version || majorVersion(*version) < minimumMajor || (maximumMajor > 0 && majorVersion(*version) > maximumMajor))
            continue;
        // Old-scheme versions ("1.x") never reach 17, so plain component order compares the rest.
        if (!best || std::lexicographical_compare(bestVersion.begin(), bestVersion.end(), version->begin(), version->end())) {
            best = home;
            bestVersion = *version;
        }
    }
    return best;
}

} // namespace corvane
