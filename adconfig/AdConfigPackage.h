#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace corvane {

class Logger;

// The steps both ad configuration updaters share: where the package is unpacked, which files
// count as ad configuration, and the replacement of those files in one project folder.
namespace AdConfigPackage {

// The work folder ".template_updater_tmp" beside the project folder (shared with the template update).
QString temporaryFolder(const QString& projectPath);

// "app.json", "<digits>.json" and "adzconfig[_suffix].json", compared in lower case.
bool isAdConfigFileName(const QString& name);

// Writes the package into a fresh work folder, unpacks it there and returns the package root.
// Throws AdConfigUpdateError::extractArchiveFailed for a package unzip cannot read, the
// platform's error for a tool that cannot start or a file that cannot be written.
QString unpackPackage(const QString& projectPath, const QByteArray& packageBytes);

// The folder itself when it holds a regular file, else its only subfolder. Throws
// invalidArchiveStructure otherwise.
QString findPackageRoot(const QString& folder);

// Regular files directly in `root` (hidden entries, folders and symbolic links skipped), sorted
// by name. A link is never taken: it could pull a file from outside the package into the project.
QStringList packageFiles(const QString& root);

void removeTemporaryFolderQuietly(const QString& folder);

// Deletes the ad configuration files directly in `folder` and copies `files` (full paths) into
// it, logging "已删除旧广告配置：<label>/<name>" and "已写入新广告配置：<label>/<name>" under "SYNC".
// Returns the names written, in order.
QStringList replaceFiles(const QString& folder, const QString& label, const QStringList& files, Logger& logger);

} // namespace AdConfigPackage

} // namespace corvane
