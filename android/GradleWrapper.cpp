#include "android/GradleWrapper.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace corvane {

namespace {

// Undoes the escapes of a properties key or value.
QString unescape(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
            result += c;
            continue;
        }
        const QChar next = text[++i];
        switch (next.unicode()) {
        case 't': result += QLatin1Char('\t'); break;
        case 'n': result += QLatin1Char('\n'); break;
        case 'r': result += QLatin1Char('\r'); break;
        case 'f': result += QLatin1Char('\f'); break;
        case 'u': {
            bool ok = false;
            const QString hex = text.mid(i + 1, 4);
            const ushort code = hex.toUShort(&ok, 16);
            if (ok && hex.size() == 4) {
                result += QChar(code);
                i += 4;
            } else {
                result += next;
            }
            break;
        }
        default: result += next;
        }
    }
    return result;
}

bool endsWithOddBackslashes(const QString& line)
{
    qsizetype count = 0;
    for (qsizetype i = line.size() - 1; i >= 0 && line[i] == QLatin1Char('\\'); --i)
        ++count;
    return count % 2 == 1;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\f');
}

QHash<QString, QString> parseProperties(const QString& text)
{
    QHash<QString, QString> values;
    const QStringList physical = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    QString logical;
    bool continuing = false;
    for (QString line : physical) {
        qsizetype start = 0;
        while (start < line.size() && isBlank(line[start]))
            ++start;
        line = line.mid(start);
        if (!continuing && (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('!'))))
            continue;
        if (endsWithOddBackslashes(line)) {
            line.chop(1);
            logical += line;
            continuing = true;
            continue;
        }
        logical += line;
        continuing = false;

        // The key ends at the first unescaped '=', ':' or blank.
        qsizetype i = 0;
        while (i < logical.size()) {
            const QChar c = logical[i];
            if (c == QLatin1Char('\\')) {
                i += 2;
                continue;
            }
            if (c == QLatin1Char('=') || c == QLatin1Char(':') || isBlank(c))
                break;
            ++i;
        }
        const QString key = unescape(logical.left(i));
        while (i < logical.size() && isBlank(logical[i]))
            ++i;
        if (i < logical.size() && (logical[i] == QLatin1Char('=') || logical[i] == QLatin1Char(':')))
            ++i;
        while (i < logical.size() && isBlank(logical[i]))
            ++i;
        values.insert(key, unescape(logical.mid(i)));
        logical.clear();
    }
    return values;
}

QString baseDir(const QString& base, const QString& gradleUserHome, const QString& projectDir)
{
    return base == QLatin1String("PROJECT") ? projectDir : gradleUserHome;
}

QList<int> versionNumbers(const QString& version)
{
    QList<int> numbers;
    // "8.11-rc-1" -> 8, 11; the suffix does not take part.
    const QString plain = version.section(QLatin1Char('-'), 0, 0);
    for (const QString& part : plain.split(QLatin1Char('.'))) {
        bool ok = false;
        const int number = part.toInt(&ok);
        if (!ok)
            break;
        numbers << number;
    }
    return numbers;
}

} // namespace

std::optional<GradleWrapperConfig> GradleWrapperConfig::read(const QString& projectDir)
{
    QFile file(projectDir + QStringLiteral("/gradle/wrapper/gradle-wrapper.properties"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Properties files are ISO 8859-1 by definition; the values read here are addresses and
    // folder names, which the wrapper's own tooling writes in ASCII.
    return parse(QString::fromLatin1(file.read(1024 * 1024)));
}

std::optional<GradleWrapperConfig> GradleWrapperConfig::parse(const QString& text)
{
    const QHash<QString, QString> values = parseProperties(text);
    GradleWrapperConfig config;
    config.distributionUrl = values.value(QStringLiteral("distributionUrl")).trimmed();
    if (config.distributionUrl.isEmpty())
        return std::nullopt;
    const auto take = [&values](const char* key, QString& field) {
        const QString value = values.value(QLatin1String(key)).trimmed();
        if (!value.isEmpty())
            field = value;
    };
    take("distributionBase", config.distributionBase);
    take("distributionPath", config.distributionPath);
    take("zipStoreBase", config.zipStoreBase);
    take("zipStorePath", config.zipStorePath);
    return config;
}

QString GradleWrapperConfig::archiveName() const
{
    QString path = distributionUrl;
    const qsizetype query = path.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (query >= 0)
        path.truncate(query);
    return path.section(QLatin1Char('/'), -1);
}

QString GradleWrapperConfig::distributionName() const
{
    const QString name = archiveName();
    return name.endsWith(QStringLiteral(".zip")) ? name.chopped(4) : name;
}

QString GradleWrapperConfig::gradleVersion() const
{
    static const QRegularExpression pattern(QStringLiteral("^gradle-(\\d+(?:\\.\\d+)*(?:-[0-9A-Za-z.-]+?)?)-(bin|all)$"));
    const QRegularExpressionMatch match = pattern.match(distributionName());
    return match.hasMatch() ? match.captured(1) : QString();
}

QString GradleWrapperConfig::distributionType() const
{
    static const QRegularExpression pattern(QStringLiteral("-(bin|all)$"));
    const QRegularExpressionMatch match = pattern.match(distributionName());
    return match.hasMatch() ? match.captured(1) : QString();
}

QString GradleWrapperConfig::distributionDir(const QString& gradleUserHome, const QString& projectDir) const
{
    return QDir::cleanPath(baseDir(distributionBase, gradleUserHome, projectDir) + QLatin1Char('/') + distributionPath
                           + QLatin1Char('/') + distributionName() + QLatin1Char('/') + urlHash(distributionUrl));
}

QString GradleWrapperConfig::markerFile(const QString& gradleUserHome, const QString& projectDir) const
{
    return QDir::cleanPath(baseDir(zipStoreBase, gradleUserHome, projectDir) + QLatin1Char('/') + zipStorePath + QLatin1Char('/')
                           + distributionName() + QLatin1Char('/') + urlHash(distributionUrl) + QLatin1Char('/') + archiveName()
                           + QStringLiteral(".ok"));
}

QString GradleWrapperConfig::urlHash(const QString& url)
{
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5);
    // The digest is an unsigned big-endian number; divide it by 36 until nothing is left.
    std::array<unsigned, 16> number{};
    for (int i = 0; i < 16; ++i)
        number[i] = static_cast<unsigned char>(digest[i]);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString result;
    bool zero = false;
    while (!zero) {
        unsigned remainder = 0;
        zero = true;
        for (unsigned& byte : number) {
            const unsigned value = remainder * 256 + byte;
            byte = value / 36;
            remainder = value % 36;
            if (byte != 0)
                zero = false;
        }
        result.prepend(QLatin1Char(digits[remainder]));
    }
    return result;
}

int GradleJavaCompatibility::highestJavaMajor(const QString& gradleVersion)
{
    // (Java major, first Gradle version that runs on it), newest first.
    static const std::array<std::pair<int, const char*>, 10> table{{{26, "9.4"},
                                                                    {25, "9.1"},
                                                                    {24, "8.14"},
                                                                    {23, "8.10"},
                                                                    {22, "8.8"},
                                                                    {21, "8.5"},
                                                                    {20, "8.3"},
                                                                    {19, "7.6"},
                                                                    {18, "7.5"},
                                                                    {17, "7.3"}}};
    if (versionNumbers(gradleVersion).isEmpty())
        return 0;
    for (const auto& [java, since] : table)
        if (compareVersions(gradleVersion, QLatin1String(since)) >= 0)
            return java;
    // Older Gradle versions run on Java 16 at most.
    return 16;
}

int GradleJavaCompatibility::compareVersions(const QString& a, const QString& b)
{
    const QList<int> left = versionNumbers(a);
    const QList<int> right = versionNumbers(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const int l = i < left.size() ? left[i] : 0;
        const int r = i < right.size() ? right[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

} // namespace corvane
