#include "project/UnityVersionScanner.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace corvane {

namespace {

const QRegularExpression& versionPattern()
{
    // One instance per thread: the checks may run on any thread at the same time.
    static thread_local const QRegularExpression pattern(
        QStringLiteral(R"re(\b(?:20\d{2}|6000)\.\d+\.\d+[abfp]\d+(?:[A-Za-z]\d*)?\b)re"));
    return pattern;
}

// The shortest text the pattern can match, e.g. "2021.1.1f1".
constexpr qsizetype kShortestVersion = 10;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Every match starts with "20dd." or "6000."; runs without such a start need no regular
// expression. Most runs of source files and asset data have none, which keeps a walk over
// thousands of files fast.
bool mayHoldVersion(QByteArrayView run)
{
    if (run.size() < kShortestVersion)
        return false;
    const char* data = run.data();
    for (qsizetype i = 0; i + 4 < run.size(); ++i) {
        if (data[i + 4] != '.')
            continue;
        if (data[i] == '2' && data[i + 1] == '0' && isDigit(data[i + 2]) && isDigit(data[i + 3]))
            return true;
        if (data[i] == '6' && data[i + 1] == '0' && data[i + 2] == '0' && data[i + 3] == '0')
            return true;
    }
    return false;
}

bool isPrintableAscii(char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E; }

constexpr qint64 kChunkBytes = 256 * 1024;

} // namespace

std::optional<QString> UnityVersionScanner::searchText(const QString& text)
{
    const QRegularExpressionMatch match = versionPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0);
}

void UnityVersionScanner::endRun()
{
    if (!m_found && mayHoldVersion(m_run))
        m_found = searchText(QString::fromLatin1(m_run));
    m_run.clear();
}

bool UnityVersionScanner::feed(QByteArrayView bytes)
{
    const char* data = bytes.data();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < bytes.size() && !m_found; ++i) {
        if (isPrintableAscii(data[i]))
            continue;
        m_run.append(data + runStart, i - runStart);
        endRun();
        runStart = i + 1;
    }
    if (!m_found)
        m_run.append(data + runStart, bytes.size() - runStart);
    return m_found.has_value();
}

std::optional<QString> UnityVersionScanner::finish()
{
    endRun();
    return m_found;
}

std::optional<QString> unityVersionInBytes(QByteArrayView bytes)
{
    UnityVersionScanner scanner;
    scanner.feed(bytes);
    return scanner.finish();
}

std::optional<QString> unityVersionInFile(const QString& path, std::optional<qint64> maxBytes)
{
    const QFileInfo info(path);
    // Only regular files: a pipe or a device under a project folder would block or never end.
    if (!info.isFile())
        return std::nullopt;
    if (maxBytes && info.size() > *maxBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    UnityVersionScanner scanner;
    qint64 total = 0;
    QByteArray chunk;
    while (true) {
        chunk = file.read(kChunkBytes);
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        if (chunk.isEmpty())
            break;
        total += chunk.size();
        // The size test above can be outrun by a file that grows while we read it.
        if (maxBytes && total > *maxBytes)
            return std::nullopt;
        if (scanner.feed(chunk))
            break;
    }
    return scanner.finish();
}

} // namespace corvane
