/*
 * Implements the project's file primitives on POSIX calls: existence tests that never follow
 * links, single-file and whole-tree copies, recursive removal, and a rename that refuses to
 * replace. Every failure is thrown as SystemError with the platform text and the path concerned. A
 * tree copy first walks the source on one thread, creating folders and links and listing regular
 * files. A small pool then copies the files, all sharing one CopyMethods record, and folder modes
 * and times are set last, deepest first. Each file copy tries the cheaper kernel methods first and
 * falls back to plain read and write.
 */
#include "FileOps.h"

#include "Error.h"
#include "SystemErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#endif
#if defined(__APPLE__)
#include <copyfile.h>
#include <sys/attr.h>
#include <sys/clonefile.h>
#endif

namespace corvane {

namespace {

// Converts a path to the file system's byte encoding for the POSIX calls below.
std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Message layout: the system text (with the disk-full prefix for ENOSPC or EDQUOT), a full-width
// colon, then the path decoded back for display.
[[noreturn]] void throwErrno(int error, const std::string& path)
{
    throw SystemError(systemErrorText(error) + QStringLiteral("：") + QFile::decodeName(QByteArray::fromStdString(path)));
}

// Closes a descriptor when the scope ends.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// What the file systems of one copy refused once; later files of that copy skip the attempt
// instead of failing it once per file.
struct CopyMethods {
    // Set on the first refusal that marks a method as absent. Relaxed atomics are enough, because
    // a stale false only costs one more failed attempt.
    std::atomic_bool cloneUnsupported{false};
    std::atomic_bool copyRangeUnsupported{false};
};

// Copies all of `in` to `out` from their current offsets. On false, errno still holds the failing
// call's error for the caller to report. On Linux the order is clone, copy_file_range, sendfile,
// then a read and write loop, and only errors meaning "unsupported" move on to the next step.
bool copyData(int in, int out, off_t size, CopyMethods& methods)
{
#if defined(__linux__)
    if (!methods.cloneUnsupported.load(std::memory_order_relaxed)) {
        // A clone shares blocks and needs no pass over the data. Any failure falls through to the
        // next method, but only the listed errors stop later files of this copy from trying a
        // clone.
        if (::ioctl(out, FICLONE, in) == 0)
            return true;
        if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == EINVAL || errno == ENOSYS)
            methods.cloneUnsupported.store(true, std::memory_order_relaxed);
    }
    if (!methods.copyRangeUnsupported.load(std::memory_order_relaxed)) {
        off_t copied = 0;
        bool fallback = false;
        while (true) {
            // Copies up to 1 GiB per call with null offsets. The descriptors' own offsets
            // therefore advance, and a later fallback resumes where this step stopped.
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
            if (n > 0) {
                copied += n;
                if (copied >= size)
                    return true;  // saves the final call that would only report the end
                continue;
            }
            // End of data was reached before `size` bytes; the checks below decide what follows.
            if (n == 0)
                break;
            if (errno == EINTR)
                continue;
            // These errors before any byte has moved mean the range copy cannot serve this pair.
            // Only ENOSYS and EOPNOTSUPP are remembered for later files, while EXDEV and EINVAL
            // are retried with each file. Any error after bytes have moved fails the copy.
            if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                if (errno == ENOSYS || errno == EOPNOTSUPP)
                    methods.copyRangeUnsupported.store(true, std::memory_order_relaxed);
                fallback = true;
                break;
            }
            return false;
        }
        if (!fallback) {
            // An empty file ends here: the first call returns 0, and copied 0 >= size 0.
            if (copied >= size)
                return true;
            // Some pseudo files report a size but copy nothing in-kernel; read the rest by hand.
        }
    }
    while (true) {
        // With a null offset, sendfile reads from the current offset, so it continues after a
        // partial range copy; it returns 0 at end of file.
        const ssize_t n = ::sendfile(out, in, nullptr, size_t(1) << 30);
        if (n > 0)
            continue;
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        // EINVAL and ENOSYS drop to the read and write loop; any other error fails the copy.
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        break;
    }
#elif defined(__APPLE__)
    (void)size;
    (void)methods;
    // A failure falls through to the read and write loop.
    if (::fcopyfile(in, out, nullptr, COPYFILE_DATA) == 0)
        return true;
#else
    (void)size;
    (void)methods;
#endif
    // Uses a 256 KiB buffer. Short writes are repeated until the whole chunk is out, and EINTR
    // restarts either call.
    std::vector<char> buffer(1 << 18);
    while (true) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        ssize_t written = 0;
        while (written < n) {
            const ssize_t w = ::write(out, buffer.data() + written, size_t(n - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            written += w;
        }
    }
}

// The process's umask, read without changing it (umask() would briefly change it for every
// thread); (mode_t)-1 when it cannot be read.
mode_t processUmask()
{
    static const mode_t mask = [] {
#if defined(__linux__)
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        return mode_t(value);
                }
            }
        }
#endif
        return mode_t(-1);
    }();
    return mask;
}

// Copies one regular file with its permission bits and times. The source is opened with
// O_NOFOLLOW, so a link there fails instead of copying its target. The destination is opened with
// O_EXCL, so an existing entry fails with EEXIST and is never overwritten.
void copyFileNative(const std::string& source, const std::string& destination, CopyMethods& methods)
{
    Fd in;
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in.fd < 0)
        throwErrno(errno, source);
    struct stat st;
    if (::fstat(in.fd, &st) != 0)
        throwErrno(errno, source);
#if defined(__APPLE__)
    // A clone shares the blocks and carries mode and times along.
    if (::fclonefileat(in.fd, AT_FDCWD, destination.c_str(), 0) == 0)
        return;
#endif
    Fd out;
    const mode_t mode = st.st_mode & 07777;
    // The creation mode leaves out the special bits; the fchmod below restores them.
    out.fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
    if (out.fd < 0)
        throwErrno(errno, destination);
    if (!copyData(in.fd, out.fd, st.st_size, methods))
        throwErrno(errno, destination);
    // The creation mode already holds unless the umask took bits away or special bits are set.
    const mode_t mask = processUmask();
    // Example with umask 022: mode 0644 loses nothing and skips fchmod. Mode 0664 loses 020 to the
    // umask, and 04755 has a special bit, so both are set explicitly.
    if ((mode & 07000) != 0 || mask == mode_t(-1) || (mode & mask) != 0) {
        if (::fchmod(out.fd, mode) != 0)
            throwErrno(errno, destination);
    }
#if defined(__APPLE__)
    const struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
#endif
    ::futimens(out.fd, times);  // the times are a courtesy; a file system without them is fine
    // The close result is checked because some file systems report a failed write only at close.
    if (::close(out.fd) != 0) {
        // Cleared before throwing, so Fd's destructor does not close the already released number a
        // second time.
        out.fd = -1;
        throwErrno(errno, destination);
    }
    out.fd = -1;
}

void copySymLinkNative(const std::string& source, const std::string& destination)
{
    std::vector<char> buffer(4096);
    while (true) {
        // readlink neither terminates the text nor signals truncation, so a result that fills the
        // buffer may be cut off. Example: a 4096-byte target fills the 4096-byte buffer and is
        // read again with 8192.
        const ssize_t n = ::readlink(source.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            throwErrno(errno, source);
        if (size_t(n) < buffer.size()) {
            const std::string target(buffer.data(), size_t(n));
            // The target text is recreated verbatim, relative or absolute, without being resolved.
            if (::symlink(target.c_str(), destination.c_str()) != 0)
                throwErrno(errno, destination);
            return;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// A created folder whose final mode and modification time are applied after all its contents are
// copied.
struct DirFixup {
    std::string path;
    mode_t mode;
    struct timespec mtime;
};

// The planned copies as (source, destination) pairs, plus each created folder with its fix-up.
struct TreePlan {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<DirFixup> dirs;  // in creation order (parents first)
};

// Creates the folders and links of the tree and lists its files, so that the file copies (the
// bulk of the work) can be spread over threads.
void planTree(const std::string& source, const std::string& destination, const struct stat& rootStat, TreePlan& plan)
{
    // Created owner-writable first: a read-only source folder must still receive its entries.
    if (::mkdir(destination.c_str(), 0700) != 0)
        throwErrno(errno, destination);
#if defined(__APPLE__)
    plan.dirs.push_back({destination, mode_t(rootStat.st_mode & 07777), rootStat.st_mtimespec});
#else
    plan.dirs.push_back({destination, mode_t(rootStat.st_mode & 07777), rootStat.st_mtim});
#endif

    // The source folder is listed in full before any entry is handled. Its handle stays open
    // through the recursion below, so one handle is open per level of depth.
    DIR* dir = ::opendir(source.c_str());
    if (!dir)
        throwErrno(errno, source);
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{dir};

    std::vector<std::pair<std::string, unsigned char>> entries;
    while (true) {
        // errno is cleared first because readdir returns null both at the end and on error.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                throwErrno(errno, source);
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        entries.emplace_back(name, entry->d_type);
    }

    for (auto& [name, type] : entries) {
        const std::string from = source + '/' + name;
        const std::string to = destination + '/' + name;
        // d_type spares an lstat for regular files and links. DT_UNKNOWN and every other type go
        // through the lstat below.
        if (type == DT_REG) {
            plan.files.emplace_back(from, to);
            continue;
        }
        if (type == DT_LNK) {
            copySymLinkNative(from, to);
            continue;
        }
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0)
            throwErrno(errno, from);
        // A folder recurses with its own lstat result, which becomes its fix-up entry.
        if (S_ISDIR(st.st_mode))
            planTree(from, to, st, plan);
        else if (S_ISREG(st.st_mode))
            plan.files.emplace_back(from, to);
        else if (S_ISLNK(st.st_mode))
            copySymLinkNative(from, to);
        else if (S_ISFIFO(st.st_mode)) {
            // A FIFO is recreated empty with the source's mode bits, subject to the umask.
            if (::mkfifo(to.c_str(), st.st_mode & 07777) != 0)
                throwErrno(errno, to);
        }
        // Sockets and device nodes have no content to keep.
    }
}

int defaultThreads()
{
    // hardware_concurrency returns 0 when it is unknown, which clamps to 1; larger machines stop
    // at 4 threads.
    const unsigned hardware = std::thread::hardware_concurrency();
    return int(std::clamp(hardware, 1u, 4u));
}

} // namespace

bool FileOps::exists(const QString& path)
{
    // lstat is used, so a dangling link still counts as existing.
    struct stat st;
    return ::lstat(native(path).c_str(), &st) == 0;
}

bool FileOps::isSymLink(const QString& path)
{
    struct stat st;
    return ::lstat(native(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FileOps::isRealDir(const QString& path)
{
    struct stat st;
    // A link to a folder is not a real folder here, because lstat does not follow it.
    return ::lstat(native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void FileOps::copyFile(const QString& source, const QString& destination)
{
    // A fresh CopyMethods per call, so refusals are not remembered between separate copies.
    CopyMethods methods;
    copyFileNative(native(source), native(destination), methods);
}

// Copies into a sibling named ".<name>.<pid>.partial" and renames it over the destination. The
// destination therefore holds either the old file or the complete new one. Example: "/p/a.txt"
// copied by process 42 is staged at "/p/.a.txt.42.partial".
void FileOps::copyFileReplacing(const QString& source, const QString& destination)
{
    const QFileInfo target(destination);
    const QString working =
        target.path() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".") + QString::number(::getpid()) + QStringLiteral(".partial");
    // The copy's own error is the one to report, not a failure to tidy up after it.
    const auto discardWorking = [&working] {
        try {
            removeAll(working);
        } catch (const SystemError&) {
        }
    };
    // A leftover staging file from this process id is cleared first, because the copy refuses an
    // existing destination.
    removeAll(working);
    try {
        copyFile(source, working);
    } catch (...) {
        discardWorking();
        throw;
    }
    if (::rename(QFile::encodeName(working).constData(), QFile::encodeName(destination).constData()) != 0) {
        // errno is saved before the cleanup, whose calls can change it.
        const int error = errno;
        discardWorking();
        throwErrno(error, native(destination));
    }
}

void FileOps::copySymLink(const QString& source, const QString& destination)
{
    copySymLinkNative(native(source), native(destination));
}

// Dispatches on the entry itself, via lstat. Folders are copied on the calling thread only, links
// are copied as links, and anything else goes through the regular file copy.
void FileOps::copyEntry(const QString& source, const QString& destination)
{
    struct stat st;
    const std::string from = native(source);
    if (::lstat(from.c_str(), &st) != 0)
        throwErrno(errno, from);
    if (S_ISDIR(st.st_mode))
        copyTree(source, destination, 1);
    else if (S_ISLNK(st.st_mode))
        copySymLinkNative(from, native(destination));
    else {
        CopyMethods methods;
        copyFileNative(from, native(destination), methods);
    }
}

void FileOps::copyTree(const QString& source, const QString& destination, int threads)
{
    const std::string from = native(source);
    const std::string to = native(destination);
    struct stat rootStat;
    // stat follows a link at the root, so the source may be a link to a folder; entries beneath it
    // are still copied without following links.
    if (::stat(from.c_str(), &rootStat) != 0)
        throwErrno(errno, from);
    if (!S_ISDIR(rootStat.st_mode))
        throwErrno(ENOTDIR, from);

#if defined(__APPLE__)
    // On APFS one call clones the whole tree (links stay links); it shares blocks, so the copy
    // takes no space and almost no time. Other file systems fall through to the copy below.
    if (::clonefile(from.c_str(), to.c_str(), CLONE_NOFOLLOW) == 0)
        return;
    // An existing destination is reported; any other clone failure falls through to the portable
    // copy.
    if (errno == EEXIST)
        throwErrno(errno, to);
#endif

    TreePlan plan;
    // Single-threaded pass, so every folder and link exists before any file copy starts.
    planTree(from, to, rootStat, plan);

    // Zero or a negative count means the machine-based default.
    if (threads <= 0)
        threads = defaultThreads();
    // Each thread gets at least 64 files. Example: 200 files with 4 threads requested gives min(4,
    // 200/64 = 3) = 3 threads; fewer than 128 files are copied on one thread.
    threads = int(std::min<size_t>(size_t(threads), std::max<size_t>(plan.files.size() / 64, 1)));

    // Shared by all workers, so one refusal of a method makes every later file skip it.
    CopyMethods methods;
    std::atomic<size_t> next{0};
    std::atomic_bool failed{false};
    std::mutex errorMutex;
    std::exception_ptr firstError;
    auto worker = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            // Each index is handed out exactly once; workers take the next unclaimed file until
            // the list ends or a copy fails.
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= plan.files.size())
                return;
            try {
                copyFileNative(plan.files[i].first, plan.files[i].second, methods);
            } catch (...) {
                // Only the first failure is kept, and `failed` makes the other workers stop after
                // their current file.
                std::lock_guard lock(errorMutex);
                if (!firstError)
                    firstError = std::current_exception();
                failed.store(true);
                return;
            }
        }
    };
    // The calling thread is one of the workers, so only threads - 1 threads are started.
    if (threads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        pool.reserve(size_t(threads - 1));
        for (int i = 1; i < threads; ++i)
            pool.emplace_back(worker);
        worker();
        for (auto& thread : pool)
            thread.join();
    }
    // On failure the folder fix-ups are skipped: the created folders keep their creation mode, and
    // removing the partial tree is left to the caller.
    if (firstError)
        std::rethrow_exception(firstError);

    // Folder modes and times last: filling a folder changes its time, and a read-only folder
    // could not have been filled.
    for (auto it = plan.dirs.rbegin(); it != plan.dirs.rend(); ++it) {
        // Reverse creation order puts every folder after all folders beneath it. A parent that
        // drops its own search or write permission is therefore changed only after everything
        // under it.
        if (::chmod(it->path.c_str(), it->mode) != 0)
            throwErrno(errno, it->path);
        // The access time is left untouched (UTIME_OMIT); only the modification time is restored,
        // and a failure to set it is ignored.
        const struct timespec times[2] = {{0, UTIME_OMIT}, it->mtime};
        ::utimensat(AT_FDCWD, it->path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

namespace {
// nftw passes its callback no context, so the first failure comes back through thread-local state;
// removals running on other threads keep their own copies.
thread_local int t_removeError = 0;
thread_local std::string t_removePath;

int removeVisitor(const char* path, const struct stat*, int type, struct FTW*)
{
    // FTW_DEPTH visits a folder after its contents, so rmdir finds it empty. With FTW_PHYS, links
    // are unlinked rather than followed.
    const int rc = (type == FTW_DP || type == FTW_D) ? ::rmdir(path) : ::unlink(path);
    // An entry that is already gone counts as removed. Any other failure stops the walk, with its
    // errno and path recorded.
    if (rc != 0 && errno != ENOENT) {
        t_removeError = errno;
        t_removePath = path;
        return 1;
    }
    return 0;
}
} // namespace

void FileOps::removeAll(const QString& path)
{
    removeAll(QFile::encodeName(path));
}

// A missing path is no error. A file or link, including a link to a folder, is unlinked alone. A
// folder is emptied bottom-up by nftw, which keeps up to 32 descriptors open.
void FileOps::removeAll(const QByteArray& nativePath)
{
    const std::string p = nativePath.toStdString();
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return;
        throwErrno(errno, p);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(p.c_str()) != 0 && errno != ENOENT)
            throwErrno(errno, p);
        return;
    }
    t_removeError = 0;
    if (::nftw(p.c_str(), removeVisitor, 32, FTW_DEPTH | FTW_PHYS) != 0) {
        // When the visitor recorded nothing, the walk itself failed, and errno holds nftw's
        // reason.
        if (t_removeError != 0)
            throwErrno(t_removeError, t_removePath);
        throwErrno(errno, p);
    }
}

// Moves `from` to `to` only when nothing exists at `to`; an existing target fails with EEXIST.
void FileOps::renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    int result = -1;
#if defined(__APPLE__)
    result = ::renamex_np(source.constData(), target.constData(), RENAME_EXCL);
#elif defined(RENAME_NOREPLACE)
    result = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    // EINVAL (the file system lacks the flag) and ENOSYS (the kernel lacks renameat2) fall back to
    // an lstat check followed by a plain rename.
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: check, then rename (the task guard keeps our own jobs away).
        struct stat info;
        if (::lstat(target.constData(), &info) == 0) {
            // result stays -1, so the shared error path below reports EEXIST.
            errno = EEXIST;
        } else {
            result = ::rename(source.constData(), target.constData());
        }
    }
#else
    struct stat info;
    if (::lstat(target.constData(), &info) == 0)
        errno = EEXIST;
    else
        result = ::rename(source.constData(), target.constData());
#endif
    if (result != 0) {
        const int error = errno;
        // The message names both paths as given, followed by the system text.
        throw SystemError(QStringLiteral("无法将 ") + from + QStringLiteral(" 重命名为 ") + to + QStringLiteral("：")
                          + systemErrorText(error));
    }
}

// A real folder returns at once; otherwise QDir creates any missing parents. QDir gives no errno,
// so a failure is reported as EEXIST when some entry already occupies the path, and as EACCES
// otherwise.
void FileOps::makePath(const QString& path)
{
    if (isRealDir(path))
        return;
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        throwErrno(exists(path) ? EEXIST : EACCES, native(path));
}

} // namespace corvane
