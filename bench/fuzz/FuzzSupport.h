#pragma once

// Helpers shared by the fuzz targets. Readers that take a path get the input through a file in a
// private scratch folder (inside $TMPDIR; run.sh points it into build-fuzz), rewritten per input.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace corvane::fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    // A copy, not QByteArray::fromRawData: the product's readers get NUL-terminated buffers from Qt.
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A folder that lives as long as the process.
inline const QString& scratchDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/corvane-fuzz-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a scratch folder in %s\n", qPrintable(QDir::tempPath()));
        std::abort();
    }
    static const QString path = dir.path();
    return path;
}

// Writes `content` to `relative` below the scratch folder (creating folders) and returns its path.
inline QString writeScratchFile(const QString& relative, const QByteArray& content)
{
    const QString path = scratchDir() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

// A value of the development backend's test key file (KEY=VALUE lines), or of the environment when
// it is set there. These are the published test keys; the fuzz targets need no other secret.
inline QString testKey(const char* name)
{
    const QByteArray fromEnvironment = qgetenv(name);
    if (!fromEnvironment.isEmpty())
        return QString::fromLatin1(fromEnvironment);
    QFile file(QStringLiteral(CORVANE_FUZZ_TEST_KEYS));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray prefix = QByteArray(name) + '=';
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith(prefix))
                return QString::fromLatin1(line.mid(prefix.size()).trimmed());
        }
    }
    std::fprintf(stderr, "%s is neither in the environment nor in %s\n", name, CORVANE_FUZZ_TEST_KEYS);
    std::abort();
}

} // namespace corvane::fuzz
