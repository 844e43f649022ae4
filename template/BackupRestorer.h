#pragma once

#include <QDateTime>
#include <QString>

namespace corvane {

class Logger;
class Project;

// Puts a project back as a backup of it holds it (the copy the template update makes before its
// first change), in a way that a crash or a kill at any moment leaves the user a complete copy of
// both the backup and the project as it was:
//   1. the backup is copied to a temporary sibling of the project (links as links, modes and
//      times kept, nothing followed through a link), while the project stays untouched;
//   2. the project is renamed aside to "<name>_before_restore_<yyMMddHHmm>" ("_2", "_3" … when
//      taken), which is never deleted;
//   3. the temporary copy is renamed into the project's place.
// The backup itself is only read.
//
// Refusals change nothing and are DomainError("BackupRestore", code, text): the backup or the
// project missing, a backup that is the project or holds it (or the reverse), a backup whose
// folder name is not "<project name>_backup_…" (unless `force`), a backup that does not pass the
// pages' structure check as a project of the project's platform and engine (no template project
// at all, no .xcodeproj or ZEQAllLib, no manifest or SDK library), and an Android backup without
// its gradlew. `force` never overrides the structure refusals.
class BackupRestorer {
public:
    static const QString kErrorDomain;

    // The refusals alone, for `project` as read when the rollback starts. Throws the first that
    // applies.
    static void check(const QString& backup, const Project& project, bool force);

    // Checks, then restores; every step is logged under "RESTORE". Returns where the project as
    // it was has been set aside. Blocks the calling (worker) thread.
    static QString restore(const QString& backup, const Project& project, bool force, Logger& logger);

    // "<parent>/<name>_before_restore_<yyMMddHHmm>", or with "_2", "_3" … when that exists.
    static QString setAsidePath(const QString& project, const QDateTime& now);
};

} // namespace corvane
