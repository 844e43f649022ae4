/*
 * Compares engine version strings and turns a template's compact Unity or Cocos version tag into
 * dotted form. matches compares dot-separated parts pairwise, with "x" on either side as a
 * wildcard. Both normalizers first trim, lower-case and turn "_" into "-", strip the engine
 * prefix, and return text that already holds a dot unchanged.
 */
#include "EngineVersion.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace corvane::EngineVersion {

bool matches(const QString& local, const QString& other)
{
    if (local == other)
        return true;
    const QStringList a = local.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QStringList b = other.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // A text of dots only splits into an empty list and never matches unless the texts were equal.
    if (a.isEmpty() || b.isEmpty())
        return false;
    // Only the shorter length is compared, so extra parts on either side never cause a mismatch.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i] == QLatin1String("x") || b[i] == QLatin1String("x"))
            continue;
        if (a[i] != b[i])
            return false;
    }
    return true;
}

namespace {

QString cleaned(const QString& raw)
{
    QString text = raw.trimmed().toLower();
    text.replace(QLatin1Char('_'), QLatin1Char('-'));
    return text;
}

} // namespace

std::optional<QString> normalizeUnityTemplateVersion(const QString& templateVersion, const QString& localVersion)
{
    QString text = cleaned(templateVersion);
    if (text.startsWith(QLatin1String("unity-")))
        text.remove(0, 6);
    if (text.contains(QLatin1Char('.')))
        return text;

    // Takes the trailing release suffix, e.g. "f1" from "2021345f1"; without one the text is
    // rejected.
    static const QRegularExpression suffixPattern(QStringLiteral("[abfp]\\d+(?:[a-z]\\d*)?$"));
    const QRegularExpressionMatch suffixMatch = suffixPattern.match(text);
    if (!suffixMatch.hasMatch())
        return std::nullopt;
    const QString suffix = suffixMatch.captured(0);
    const QString head = text.left(suffixMatch.capturedStart(0));

    QString year, rest;
    if (head.startsWith(QLatin1String("6000"))) {
        year = QStringLiteral("6000");
        rest = head.mid(4);
    } else if (head.startsWith(QLatin1String("20")) && head.size() >= 5) {
        year = head.left(4);
        rest = head.mid(4);
    } else {
        return std::nullopt;
    }
    if (rest.size() < 2)
        return std::nullopt;

    struct Candidate {
        QString text;
        qsizetype minorLength;
    };
    QList<Candidate> candidates;
    // One candidate per split of rest into minor and patch: "345" yields "2021.3.45f1" (minor
    // length 1) and "2021.34.5f1" (minor length 2).
    for (qsizetype i = 1; i < rest.size(); ++i)
        candidates.append({year + QLatin1Char('.') + rest.left(i) + QLatin1Char('.') + rest.mid(i) + suffix, i});

    if (rest.size() >= 4 && rest.startsWith(QLatin1String("10"))) {
        // "2022103f1" reads best as 2022.10.3f1: a two-digit minor starting with 10 goes first.
        const auto it = std::find_if(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.minorLength == 2; });
        if (it != candidates.end()) {
            const Candidate front = *it;
            candidates.erase(it);
            candidates.prepend(front);
        }
    } else {
        // Otherwise shorter minors go first, ties keeping split order; in both branches a
        // candidate equal to the local version wins over the front one.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.minorLength < b.minorLength; });
    }
    for (const Candidate& c : candidates)
        if (c.text == localVersion)
            return c.text;
    return candidates.first().text;
}

std::optional<QString> normalizeCocosTemplateVersion(const QString& templateVersion)
{
    QString text = cleaned(templateVersion);
    text.remove(QStringLiteral("cocosjs-"));
    text.remove(QStringLiteral("cocos-"));
    if (text.contains(QLatin1Char('.')))
        return text;
    if (text.size() < 2)
        return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const QString patch = text.mid(2);
    // "382" gives "3.8.2", "3810" gives "3.8.10", and "38" gives "3.8.x"; only the first two
    // digits become major and minor.
    return QString(text[0]) + QLatin1Char('.') + text[1] + QLatin1Char('.') + (patch.isEmpty() ? QStringLiteral("x") : patch);
}

} // namespace corvane::EngineVersion
