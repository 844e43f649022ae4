#pragma once

#include <QDateTime>
#include <QString>

namespace corvane {

// Copies a whole project folder next to itself before a template update changes it. Keeps no
// state and never deletes a backup; old backups are removed by hand.
class BackupManager {
public:
    // Copies `projectDir` to "<parent>/<name>_backup_<yyMMddHHmm>" (local time), adding "_1",
    // "_2", … when that name is taken, and returns the new folder's path. Links are copied as
    // links. Throws SystemError with the platform's description; a partial copy is left in place.
    static QString createBackup(const QString& projectDir);
    static QString createBackup(const QString& projectDir, const QDateTime& now);

    // The first free backup path for `projectDir` at `now`.
    static QString backupPath(const QString& projectDir, const QDateTime& now);
};

} // namespace corvane
