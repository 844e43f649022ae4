#pragma once

#include <QDateTime>
#include <QString>

namespace corvane {

// Copies a whole project folder next to itself before a template update changes it. Keeps no
// state and never deletes a backup; old backups are removed by hand.
//
// A folder under a backup's name is always a complete copy: the copy is made under a working
// name ("<name>_backingup_<yyMMddHHmmss>_<process id>", which the restore refuses as a backup)
// and renamed into place only when it is complete. A failed copy is removed again; one left by a
// process that was killed is removed by the next backup of the same project.
class BackupManager {
public:
    // Copies `projectDir` to "<parent>/<name>_backup_<yyMMddHHmm>" (local time), adding "_1",
    // "_2", … when that name is taken, and returns the new folder's path. Links are copied as
    // links. A failure is thrown as the copy reported it (a full disk: "磁盘空间不足（…）：<file>");
    // the partial copy is removed, so nothing is ever left under a backup's name.
    static QString createBackup(const QString& projectDir);
    static QString createBackup(const QString& projectDir, const QDateTime& now);

    // The first free backup path for `projectDir` at `now`.
    static QString backupPath(const QString& projectDir, const QDateTime& now);

    // Whether `folderName` is the working name of a backup in progress (or of one left unfinished)
    // of the project named `projectName`.
    static bool isWorkingCopyName(const QString& projectName, const QString& folderName);
};

} // namespace corvane
