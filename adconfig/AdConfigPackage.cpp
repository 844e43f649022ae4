#include "AdConfigPackage.h"

#include "AdConfigUpdateError.h"
#include "core/Error.h"
#include "core/SystemErrorText.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>

namespace corvane::AdConfigPackage {

namespace {

// Entries directly in `folder`, hidden ones skipped, without following links.
QFileInfoList listEntries(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists())
        throw SystemError(QStringLiteral("无法读取目录：") + folder);
    return dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool isRegularFile(const QFileInfo& info)
{
    return !info.isSymLink() && info.isFile();
}

} // namespace

QString temporaryFolder(const QString& projectPath)
{
    const QFileInfo project(QDir::cleanPath(projectPath));
    return project.absolutePath() + QStringLiteral("/.template_updater_tmp");
}

bool isAdConfigFileName(const QString& name)
{
    static const QRegularExpression numbered(QStringLiteral("^\\d+\\.json$"));
    static const QRegularExpression adzconfig(QStringLiteral("^adzconfig(?:_[a-z0-9-]+)?\\.json$"));
    const QString lower = name.toLower();
    return lower == QLatin1String("app.json") || numbered.match(lower).hasMatch() || adzconfig.match(lower).hasMatch();
}

QString unpackPackage(const QString& projectPath, const QByteArray& packageBytes)
{
    const QString temp = temporaryFolder(projectPath);
    FileOps::removeAll(temp);
    FileOps::makePath(temp);

    const QString packageFile = temp + QStringLiteral("/adz_config.zip");
    {
        QSaveFile file(packageFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(packageBytes) != packageBytes.size() || !file.commit())
            throw SystemError(file.errorString() + QStringLiteral("：") + packageFile);
    }

    // unzip drops "../" components and leading slashes from entry names and creates symbolic
    // links only after every file, so nothing lands outside the work folder.
    QProcess unzip;
    unzip.setProgram(Settings::current().tools.path(Tool::unzip));
    unzip.setArguments({QStringLiteral("-q"), packageFile, QStringLiteral("-d"), temp});
    unzip.setStandardOutputFile(QProcess::nullDevice());
    unzip.setStandardErrorFile(QProcess::nullDevice());
    unzip.start();
    if (!unzip.waitForStarted(-1))
        throw SystemError(unzip.errorString());
    unzip.waitForFinished(-1);
    if (unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0)
        throw AdConfigUpdateError::extractArchiveFailed();

    if (QFileInfo::exists(packageFile) && !QFile::remove(packageFile))
        throw SystemError(QStringLiteral("无法删除文件：") + packageFile);
    return findPackageRoot(temp);
}

QString findPackageRoot(const QString& folder)
{
    const QFileInfoList entries = listEntries(folder);
    QStringList folders;
    for (const QFileInfo& entry : entries) {
        if (isRegularFile(entry))
            return folder;
        if (!entry.isSymLink() && entry.isDir())
            folders << entry.absoluteFilePath();
    }
    if (folders.size() == 1)
        return folders.first();
    throw AdConfigUpdateError::invalidArchiveStructure();
}

QStringList packageFiles(const QString& root)
{
    QStringList files;
    for (const QFileInfo& entry : listEntries(root))
        if (isRegularFile(entry))
            files << entry.absoluteFilePath();
    // Ascending character order of the names (QDir::Name is locale-aware on some systems).
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).fileName() < QFileInfo(b).fileName();
    });
    return files;
}

void removeTemporaryFolderQuietly(const QString& folder)
{
    try {
        FileOps::removeAll(folder);
    } catch (const Error&) {
        // A left-over work folder is replaced by the next job; nothing to tell the user.
    }
}

QStringList replaceFiles(const QString& folder, const QString& label, const QStringList& files, Logger& logger)
{
    const QString sync = QStringLiteral("SYNC");
    // The new files are copied in under working names first; only when every copy is complete do
    // the old files go and the copies take their names. A full disk (or any failed copy) leaves the
    // old configuration as it was, and never a partial file under a configuration file's name.
    QStringList staged;
    try {
        for (const QString& source : files) {
            const QString working = folder + QStringLiteral("/.") + QFileInfo(source).fileName() + QStringLiteral(".corvane-new");
            FileOps::removeAll(working);
            staged << working;
            FileOps::copyFile(source, working);
        }
    } catch (const Error&) {
        for (const QString& working : staged)
            QFile::remove(working);
        throw;
    }

    for (const QFileInfo& entry : listEntries(folder)) {
        if (!isRegularFile(entry) || !isAdConfigFileName(entry.fileName()))
            continue;
        if (!QFile::remove(entry.absoluteFilePath()))
            throw SystemError(QStringLiteral("无法删除文件：") + entry.absoluteFilePath());
        logger.log(QStringLiteral("已删除旧广告配置：") + label + QLatin1Char('/') + entry.fileName(), LogLevel::info, sync);
    }

    QStringList written;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString name = QFileInfo(files[i]).fileName();
        const QString destination = folder + QLatin1Char('/') + name;
        // Whatever sits there (an older file, a folder of that name, a link) makes way; a link is
        // removed itself, never what it points at.
        FileOps::removeAll(destination);
        if (::rename(QFile::encodeName(staged[i]).constData(), QFile::encodeName(destination).constData()) != 0)
            throw SystemError(systemErrorText(errno) + QStringLiteral("：") + destination);
        logger.log(QStringLiteral("已写入新广告配置：") + label + QLatin1Char('/') + name, LogLevel::info, sync);
        written << name;
    }
    return written;
}

} // namespace corvane::AdConfigPackage
