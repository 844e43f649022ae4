#include "project/UnityVersionScanner.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

const QRegularExpression& versionPattern()
{
    // One instance per thread: the checks may run on any thread at the same time.
    static thread_local const QRegularExpression pattern(
        QStringLiteral(R"re(\b(?:20\d{2}|6000)\.\d+\.\d+[abfp]\d+(?:[A-Za-z]\d*)?\b)re"));
    return pattern;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isPrintableAscii(char c)
{
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
}

// "20dd" or "6000" right before the dot at data[dot].
bool anchorBefore(const char* data, qsizetype dot)
{
    if (dot < 4)
        return false;
    const char* p = data + dot - 4;
    if (p[0] == '2' && p[1] == '0' && isDigit(p[2]) && isDigit(p[3]))
        return true;
    return p[0] == '6' && p[1] == '0' && p[2] == '0' && p[3] == '0';
}

constexpr qint64 kChunkBytes = 256 * 1024;

} // namespace

std::optional<QString> UnityVersionScanner::searchText(const QString& text)
{
    const QRegularExpressionMatch match = versionPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0);
}

bool UnityVersionScanner::scanCompleteRuns(QByteArrayView bytes)
{
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype from = 0;
    while (from < size) {
        const void* hit = std::memchr(data + from, '.', size_t(size - from));
        if (!hit)
            return false;
        const qsizetype dot = static_cast<const char*>(hit) - data;
        if (!anchorBefore(data, dot)) {
            from = dot + 1;
            continue;
        }
        // The run around the anchor: the four anchor digits are printable, so they belong to it.
        qsizetype runStart = dot - 4;
        while (runStart > 0 && isPrintableAscii(data[runStart - 1]))
            --runStart;
        qsizetype runEnd = dot + 1;
        while (runEnd < size && isPrintableAscii(data[runEnd]))
            ++runEnd;
        if (std::optional<QString> version = searchText(QString::fromLatin1(data + runStart, runEnd - runStart))) {
            m_found = std::move(version);
            return true;
        }
        from = runEnd;
    }
    return false;
}

bool UnityVersionScanner::feed(QByteArrayView bytes)
{
    if (m_found || bytes.isEmpty())
        return m_found.has_value();
    // Complete runs end at the last byte outside the printable range; what follows it may go on
    // in the next chunk.
    qsizetype lastBreak = bytes.size() - 1;
    while (lastBreak >= 0 && isPrintableAscii(bytes[lastBreak]))
        --lastBreak;
    if (lastBreak < 0) {
        m_pending.append(bytes.data(), bytes.size());
        return false;
    }
    if (m_pending.isEmpty()) {
        scanCompleteRuns(bytes.first(lastBreak + 1));
    } else {
        m_pending.append(bytes.data(), lastBreak + 1);
        scanCompleteRuns(m_pending);
        m_pending.clear();
    }
    if (!m_found)
        m_pending.append(bytes.data() + lastBreak + 1, bytes.size() - lastBreak - 1);
    return m_found.has_value();
}

std::optional<QString> UnityVersionScanner::finish()
{
    if (!m_found && !m_pending.isEmpty())
        scanCompleteRuns(m_pending);
    m_pending.clear();
    return m_found;
}

std::optional<QString> unityVersionInBytes(QByteArrayView bytes)
{
    UnityVersionScanner scanner;
    scanner.feed(bytes);
    return scanner.finish();
}

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Scans an open descriptor. fstat refuses anything but a regular file (pipes, devices, folders),
// so nothing can block or stream forever.
std::optional<QString> scanDescriptor(int fd, std::optional<qint64> maxBytes)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    if (maxBytes && status.st_size > *maxBytes)
        return std::nullopt;

    // One buffer per thread, reused: a walk reads thousands of small files.
    static thread_local QByteArray buffer;
    if (buffer.size() < kChunkBytes + 1)
        buffer.resize(kChunkBytes + 1);
    UnityVersionScanner scanner;
    qint64 total = 0;
    while (true) {
        // Asking for one byte more than a chunk lets a single read see the end of a small file.
        const ssize_t got = ::read(fd, buffer.data(), size_t(kChunkBytes + 1));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        total += got;
        // The size test above can be outrun by a file that grows while we read it.
        if (maxBytes && total > *maxBytes)
            return std::nullopt;
        if (scanner.feed(QByteArrayView(buffer.constData(), got)))
            break;
        // A regular file that gives less than asked, and all it had, is at its end.
        if (got < kChunkBytes + 1 && total >= status.st_size)
            break;
    }
    return scanner.finish();
}

} // namespace

std::optional<QString> unityVersionInFile(const QString& path, std::optional<qint64> maxBytes)
{
    // O_NONBLOCK keeps a pipe from blocking the open itself.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const FdCloser closer{fd};
    return scanDescriptor(fd, maxBytes);
}

std::optional<QString> unityVersionInFileAt(int directoryFd, const char* name, std::optional<qint64> maxBytes)
{
    // Symbolic links are not followed: only files that really live in the walked tree count.
    const int fd = ::openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    const FdCloser closer{fd};
    return scanDescriptor(fd, maxBytes);
}

} // namespace corvane
