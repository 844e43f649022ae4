#include "project/ProjectFiles.h"

#include "core/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace corvane::projectfiles {

QString join(const QString& root, const QString& relative)
{
    if (root.endsWith(QLatin1Char('/')))
        return root + relative;
    return root + QLatin1Char('/') + relative;
}

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

bool isDirectory(const QString& path)
{
    return QFileInfo(path).isDir();
}

namespace {

// Opens `path` for reading after making sure it is a regular file; a pipe or a device would
// block or never end. Returns an empty string on success, else the reason.
QString openRegular(QFile& file, qint64 maxBytes)
{
    const QFileInfo info(file.fileName());
    if (!info.exists())
        return QStringLiteral("No such file or directory");
    if (!info.isFile())
        return QStringLiteral("Not a regular file");
    if (info.size() > maxBytes)
        return QStringLiteral("File too large");
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return QString();
}

// Reads at most maxBytes + 1 so that a file that grew after the size test is still caught. The
// first read asks for the size the file has (QIODevice::read allocates what it is asked for, and
// most files are a few kilobytes, not the cap); only a file that grew is read on in pieces.
std::optional<QByteArray> readCapped(QFile& file, qint64 maxBytes, QString* why)
{
    const qint64 limit = maxBytes + 1;
    QByteArray bytes;
    qint64 ask = std::min(limit, std::max<qint64>(file.size(), 0) + 1);
    while (bytes.size() < limit) {
        const QByteArray piece = file.read(std::min<qint64>(ask, limit - bytes.size()));
        if (file.error() != QFileDevice::NoError) {
            *why = file.errorString();
            return std::nullopt;
        }
        if (piece.isEmpty())
            break;
        bytes += piece;
        ask = 64 * 1024;
    }
    if (bytes.size() > maxBytes) {
        *why = QStringLiteral("File too large");
        return std::nullopt;
    }
    return bytes;
}

} // namespace

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!openRegular(file, maxBytes).isEmpty())
        return std::nullopt;
    QString why;
    return readCapped(file, maxBytes, &why);
}

QByteArray readBytesOrThrow(const QString& path)
{
    QFile file(path);
    const QString why = openRegular(file, kMaxWholeFileBytes);
    if (!why.isEmpty())
        throw SystemError(QStringLiteral("%1: %2").arg(path, why));
    QString readWhy;
    std::optional<QByteArray> bytes = readCapped(file, kMaxWholeFileBytes, &readWhy);
    if (!bytes)
        throw SystemError(QStringLiteral("%1: %2").arg(path, readWhy));
    return *bytes;
}

QString readUtf8TextOrThrow(const QString& path)
{
    std::optional<QString> text = decodeUtf8(readBytesOrThrow(path));
    if (!text)
        throw SystemError(QStringLiteral("%1: The file is not valid UTF-8 text").arg(path));
    return *text;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace corvane::projectfiles
