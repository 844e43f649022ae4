#include "core/OutputFiles.h"

#include "core/Error.h"
#include "core/FileOps.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QSaveFile>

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
                      const QDateTime& runStart, bool move, const QString& owner)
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
    // Who wrote which package: read and written under the lock only.
    const QString indexPath = directory + QStringLiteral("/.corvane-outputs.json");
    QJsonObject index;
    {
        QFile file(indexPath);
        if (file.open(QIODevice::ReadOnly))
            index = QJsonDocument::fromJson(file.readAll()).object();
    }
    QString destination;
    QString name;
    for (int number = 1;; ++number) {
        name = candidateName(stem, suffix, number);
        destination = directory + QLatin1Char('/') + name;
        const QFileInfo existing(destination);
        if (!existing.exists() && !existing.isSymLink())
            break;
        if (!existing.isFile())
            continue;
        const QString recorded = index.value(name).toString();
        if (!owner.isEmpty() && recorded == owner)
            break;   // this project's earlier package of this name: replaced
        if (recorded.isEmpty() && existing.lastModified() < runStart)
            break;   // an earlier run's package nobody claims: replaced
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
    if (owner.isEmpty())
        index.remove(name);
    else
        index.insert(name, owner);
    for (const QString& key : index.keys())
        if (!QFileInfo::exists(directory + QLatin1Char('/') + key))
            index.remove(key);
    QSaveFile file(indexPath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(index).toJson(QJsonDocument::Compact));
        file.commit();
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
