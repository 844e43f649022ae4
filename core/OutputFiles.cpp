#include "core/OutputFiles.h"

#include "core/Error.h"
#include "core/FileOps.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvane {

namespace {

QString candidateName(const QString& stem, const QString& suffix, int number)
{
    return number <= 1 ? stem + suffix : stem + QLatin1Char('_') + QString::number(number) + suffix;
}

} // namespace

QString publishOutput(const QString& source, const QString& directory, const QString& stem, const QString& suffix,
                      const QDateTime& runStart, bool move)
{
    FileOps::makePath(directory);
    QString ready = source;
    if (!move) {
        ready = directory + QStringLiteral("/.") + stem + suffix + QLatin1Char('.')
            + QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".partial");
        FileOps::removeAll(ready);
        try {
            FileOps::copyFile(source, ready);
        } catch (...) {
            try {
                FileOps::removeAll(ready);
            } catch (const SystemError&) {
            }
            throw;
        }
    }

    QLockFile lock(directory + QStringLiteral("/.corvane-output.lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(60000))
        throw SystemError(QStringLiteral("无法锁定输出目录：") + directory);
    QString destination;
    for (int number = 1;; ++number) {
        destination = directory + QLatin1Char('/') + candidateName(stem, suffix, number);
        const QFileInfo existing(destination);
        if (!existing.exists() && !existing.isSymLink())
            break;
        if (existing.isFile() && existing.lastModified() < runStart)
            break;   // an earlier run's package of this name: replaced
    }
    if (std::rename(QFile::encodeName(ready).constData(), QFile::encodeName(destination).constData()) != 0) {
        const int error = errno;
        if (!move) {
            try {
                FileOps::removeAll(ready);
            } catch (const SystemError&) {
            }
        }
        throw SystemError(QStringLiteral("无法移动文件（") + QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral("）：")
                          + destination);
    }
    return destination;
}

QJsonObject fileFacts(const QString& path)
{
    QJsonObject facts{{QStringLiteral("path"), path}};
    QFile file(path);
    facts.insert(QStringLiteral("size"), QFileInfo(path).size());
    if (file.open(QIODevice::ReadOnly)) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (hash.addData(&file))
            facts.insert(QStringLiteral("sha256"), QString::fromLatin1(hash.result().toHex()));
    }
    return facts;
}

} // namespace corvane
