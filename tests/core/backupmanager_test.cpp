/*
 * Tests how BackupManager names, places and fills a project backup, and how FileOps::copyTree
 * copies a tree. A backup is a sibling folder named "<project>_backup_<yyMMddhhmm>". When that
 * name is taken by any entry, even a file or a dangling link, it gets the next "_N". The copy must
 * match the source by listing and digest, and keep links as links with their target text,
 * permission bits, modification times and read-only folders. Failures arrive as SystemError naming
 * the path, and copying into an existing folder is refused rather than merged.
 */
#include "core/BackupManager.h"
#include "core/Error.h"
#include "core/FileOps.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// A fixed clock makes names predictable. 2025-12-14 09:07:42 becomes "2512140907": two-digit year,
// month, day, hour and minute, with the seconds dropped.
const QDateTime kNow(QDate(2025, 12, 14), QTime(9, 7, 42));

void makeLink(const QString& target, const QString& path)
{
    // The ASSERT reports the link path when symlink fails, for example when the name already
    // exists.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0) << qPrintable(path);
}

QString linkTarget(const QString& path)
{
    char buffer[4096];
    // readlink does not add a terminator, so only the n bytes it returns are used. On error n is
    // negative and the result is empty.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(n)));
}

// lstat reads the link itself rather than its target. The 07777 mask keeps permission, setuid,
// setgid and sticky bits and drops the file-type bits.
mode_t modeOf(const QString& path)
{
    struct stat st;
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(BackupManager, NamesCountUpFromTheBaseNameBesideTheProject)
{
    TempDir dir;
    const QString project = dir.mkdir(QStringLiteral("Game"));
    dir.write(QStringLiteral("Game/main.cpp"), "int main() {}\n");

    const QString base = dir.file(QStringLiteral("Game_backup_2512140907"));
    // The three calls use the same clock, so only the suffix can tell them apart.
    const QString first = BackupManager::createBackup(project, kNow);
    const QString second = BackupManager::createBackup(project, kNow);
    const QString third = BackupManager::createBackup(project, kNow);
    EXPECT_EQ(first, base);
    EXPECT_EQ(second, base + QStringLiteral("_1"));
    // The suffix always counts up from the base name rather than from the previous backup's name.
    EXPECT_EQ(third, base + QStringLiteral("_2"));  // never "_1_1"
    for (const QString& backup : {first, second, third})
        EXPECT_EQ(readFile(backup + QStringLiteral("/main.cpp")), QByteArray("int main() {}\n"));
    // Backups are siblings, never inside the project (a later backup would otherwise copy them).
    EXPECT_EQ(listTree(project), QStringList{QStringLiteral("main.cpp")});

    // A plain file or a dangling link of a candidate's name also takes the name.
    dir.write(QStringLiteral("Game_backup_2512140907_3"), "not a folder");
    // A dangling link must still count as taken, so the free-name check must not follow links.
    makeLink(QStringLiteral("/nonexistent"), dir.file(QStringLiteral("Game_backup_2512140907_4")));
    // _3 is a file and _4 is a dangling link, so the first free name is _5.
    EXPECT_EQ(BackupManager::createBackup(project, kNow), base + QStringLiteral("_5"));

    // A trailing slash on the project path changes nothing.
    EXPECT_EQ(BackupManager::backupPath(project + QLatin1Char('/'), kNow), base + QStringLiteral("_6"));
}

TEST(BackupManager, CurrentTimeNameFormat)
{
    TempDir dir;
    const QString project = dir.mkdir(QStringLiteral("My Game"));
    // Uses the real clock, so only the shape is checked: the project name with its space kept,
    // "_backup_", then ten digits.
    const QString backup = BackupManager::createBackup(project);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^My Game_backup_\\d{10}$")).match(QFileInfo(backup).fileName()).hasMatch())
        << qPrintable(backup);
    // The backup sits beside the project, in the temporary folder itself.
    EXPECT_EQ(QFileInfo(backup).absolutePath(), dir.path());
}

TEST(BackupManager, CopyKeepsTheTreeAndLinksAsLinks)
{
    TempDir dir;
    const QString project = dir.mkdir(QStringLiteral("Game"));
    const QString outside = dir.mkdir(QStringLiteral("shared"));
    dir.write(QStringLiteral("shared/secret.txt"), "outside the tree");

    dir.write(QStringLiteral("Game/Classes/AppDelegate.cpp"), "// app\n");
    dir.write(QStringLiteral("Game/.hidden/config"), "hidden");
    // A 200 KiB binary in a framework-style layout, so the copy moves more than small text.
    dir.write(QStringLiteral("Game/ZEQAllLib/ZEQAds.framework/Versions/A/ZEQAds"), QByteArray(200 * 1024, '\x07'));
    dir.write(QStringLiteral("Game/empty.txt"), "");
    dir.mkdir(QStringLiteral("Game/EmptyFolder"));
    const QString script = dir.write(QStringLiteral("Game/tools/run.sh"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(script).constData(), 0755);
    // Relative links of the framework kind, "Current -> A" and a chained link through it, must be
    // recreated as links with the same text.
    makeLink(QStringLiteral("A"), dir.file(QStringLiteral("Game/ZEQAllLib/ZEQAds.framework/Versions/Current")));
    makeLink(QStringLiteral("Versions/Current/ZEQAds"), dir.file(QStringLiteral("Game/ZEQAllLib/ZEQAds.framework/ZEQAds")));
    // An absolute link to a folder outside the tree, a relative link that leaves the tree, and a
    // dangling link. None of them may be followed while copying.
    makeLink(outside, dir.file(QStringLiteral("Game/SharedAssets")));               // a folder outside
    makeLink(QStringLiteral("../shared/secret.txt"), dir.file(QStringLiteral("Game/secret-link")));
    makeLink(QStringLiteral("missing/target"), dir.file(QStringLiteral("Game/dangling")));
    // The folder is made 0555 before the backup, so the copy must write data.bin into it before
    // the folder's own mode is applied.
    const QString readOnly = dir.write(QStringLiteral("Game/locked/data.bin"), "locked");
    ::chmod(QFile::encodeName(dir.file(QStringLiteral("Game/locked"))).constData(), 0555);
    const QDateTime old(QDate(2020, 1, 2), QTime(3, 4, 5));
    {
        QFile f(dir.file(QStringLiteral("Game/Classes/AppDelegate.cpp")));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Gives one file an old modification time, so the check below cannot pass by chance with
        // the copy time.
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }

    // The source folder is unlocked straight after the copy so that the temporary folder can be
    // removed.
    const QString backup = BackupManager::createBackup(project, kNow);
    ::chmod(QFile::encodeName(dir.file(QStringLiteral("Game/locked"))).constData(), 0755);

    EXPECT_EQ(listTree(backup), listTree(project));
    // The digest compares content, while the listing alone only compares names.
    EXPECT_EQ(treeDigest(backup), treeDigest(project));
    // An empty folder must be created even though no file inside it causes it to exist.
    EXPECT_TRUE(QFileInfo(backup + QStringLiteral("/EmptyFolder")).isDir());

    // Links stay links with the same target text, and nothing behind an outside link is copied.
    const struct {
        const char* path;
        QString target;
    } links[] = {
        {"ZEQAllLib/ZEQAds.framework/Versions/Current", QStringLiteral("A")},
        {"ZEQAllLib/ZEQAds.framework/ZEQAds", QStringLiteral("Versions/Current/ZEQAds")},
        {"SharedAssets", outside},
        {"secret-link", QStringLiteral("../shared/secret.txt")},
        {"dangling", QStringLiteral("missing/target")},
    };
    // Each link's copy must itself be a link, and readlink must return the exact text, whether
    // absolute, relative or dangling.
    for (const auto& l : links) {
        const QString copy = backup + QLatin1Char('/') + QLatin1String(l.path);
        EXPECT_TRUE(FileOps::isSymLink(copy)) << l.path;
        EXPECT_EQ(linkTarget(copy), l.target) << l.path;
    }
    // The folder behind SharedAssets still holds only its own file, so nothing was written through
    // the link.
    EXPECT_EQ(listTree(outside), QStringList{QStringLiteral("secret.txt")});

    // Permission bits and modification times come along; a read-only folder is copied read-only.
    EXPECT_EQ(modeOf(backup + QStringLiteral("/tools/run.sh")), mode_t(0755));
    // The copied folder keeps 0555 and still holds its file. It is unlocked afterwards for
    // cleanup.
    EXPECT_EQ(modeOf(backup + QStringLiteral("/locked")), mode_t(0555));
    EXPECT_EQ(QFileInfo(backup + QStringLiteral("/Classes/AppDelegate.cpp")).lastModified(), old);
    EXPECT_EQ(readFile(backup + QStringLiteral("/locked/data.bin")), QByteArray("locked"));
    ::chmod(QFile::encodeName(backup + QStringLiteral("/locked")).constData(), 0755);
    Q_UNUSED(readOnly);
}

TEST(BackupManager, FailuresAreThrownWithThePlatformsDescription)
{
    TempDir dir;
    try {
        // The project folder does not exist. The error text must carry its path.
        BackupManager::createBackup(dir.file(QStringLiteral("Missing")), kNow);
        FAIL() << "no error for a missing project";
    } catch (const SystemError& e) {
        EXPECT_TRUE(e.description().contains(dir.file(QStringLiteral("Missing")))) << qPrintable(e.description());
    }
    // A name taken between the check and the copy is an error, not a merge into someone's folder.
    const QString project = dir.mkdir(QStringLiteral("Game"));
    // Stands in for a folder that appears between the name check and the copy.
    const QString taken = dir.mkdir(QStringLiteral("Taken"));
    dir.write(QStringLiteral("Taken/theirs.txt"), "theirs");
    // copyTree refuses an existing destination instead of merging into it, and the check below
    // confirms the other files are untouched.
    EXPECT_THROW(FileOps::copyTree(project, taken), SystemError);
    EXPECT_EQ(listTree(taken), QStringList{QStringLiteral("theirs.txt")});
}

TEST(BackupManager, ParallelCopyOfManyFiles)
{
    TempDir dir;
    const QString project = dir.mkdir(QStringLiteral("Game"));
    // 600 files spread over 17 folders, with contents of 1 to 50 repetitions of the index, give
    // many small files of varied sizes.
    for (int i = 0; i < 600; ++i)
        dir.write(QStringLiteral("Game/d%1/f%2.txt").arg(i % 17).arg(i), QByteArray::number(i).repeated(i % 50 + 1));
    const QString target = dir.file(QStringLiteral("Copy"));
    // The third argument of 4 gives the parallel form of copyTree the test is named for. The
    // digest must still equal the source's.
    FileOps::copyTree(project, target, 4);
    EXPECT_EQ(treeDigest(target), treeDigest(project));
}
