// A fault injector for tests, loaded with LD_PRELOAD into a program under test (children inherit it,
// so the Ruby scripts a job starts are covered as well).
//
// It counts the calls that change the file system -- creating or opening a file for writing,
// writing to a regular file, copying in the kernel, renaming, linking, removing, making folders,
// changing modes, sizes and times -- in one counter shared by every process of the run, and at a
// chosen call either kills the process or starts failing writes as a full disk would.
//
//   CORVANE_FAULT_COUNTER=FILE    the shared counter (8 bytes, created when missing); without it
//                                 nothing is counted and every call passes straight through
//   CORVANE_FAULT_PREFIX=DIR      count only calls on paths under DIR (absolute)
//   CORVANE_FAULT_KILL_AT=N       the Nth counted call raises SIGKILL instead of running
//   CORVANE_FAULT_ENOSPC_AT=N     from the Nth counted call on, every call that needs space (new
//                                 files and folders, links, data written or copied) fails with ENOSPC;
//                                 removing and renaming still work, as on a real full disk
//   CORVANE_FAULT_TRACE=FILE      appends "<n> <pid> <program> <call> <path>" for every counted call
//
// Only the real calls are made from here (found with dlsym(RTLD_NEXT)); the library itself writes
// through raw system calls, which it does not count.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#ifndef FICLONE
// Used only to recognise a clone request in the ioctl wrapper when the system headers do not
// define the name.
#define FICLONE 0x40049409
#endif

// Points at the 8-byte counter mapped MAP_SHARED from CORVANE_FAULT_COUNTER, so every process of
// the run adds to the same number; it stays null when no file is named or the mapping fails, and
// every wrapper then passes straight through.
static volatile uint64_t* g_counter;
// Written with release ordering at the end of initialise and read with acquire, so a thread that
// sees 1 also sees every setting stored before it.
static int g_initialised;
static char g_prefix[PATH_MAX];
// 0 means no prefix was accepted, and then every path counts.
static size_t g_prefixLength;
// Both come from envNumber, so 0 (unset, empty or not a number) turns that fault off.
static uint64_t g_killAt;
static uint64_t g_enospcAt;
static int g_traceFd = -1;
// Process name for trace lines, read from /proc/self/comm; "?" stays when it cannot be read.
static char g_program[32] = "?";
// Per thread, so one thread's nested calls do not hide calls made at the same time by another
// thread.
static __thread int t_inside;  // calls made while handling a call are not counted again

// Unset or empty gives 0; strtoull stops at the first non-digit, so "12x" gives 12 and "x" gives
// 0.
static uint64_t envNumber(const char* name)
{
    const char* text = getenv(name);
    return text && *text ? strtoull(text, NULL, 10) : 0;
}

static void initialise(void)
{
    // Every wrapper calls initialise before looking at g_counter; after the first full run this is
    // the only work done.
    if (__atomic_load_n(&g_initialised, __ATOMIC_ACQUIRE))
        return;
    const char* counterPath = getenv("CORVANE_FAULT_COUNTER");
    if (counterPath && *counterPath) {
        // A plain open here would enter this library's own open wrapper, which calls initialise
        // again before g_initialised is set.
        const int fd = (int)syscall(SYS_openat, AT_FDCWD, counterPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            struct stat st;
            // A freshly created file is empty; growing it to 8 bytes gives the mapping backing,
            // and the added bytes read as zero, so the first counted call becomes 1. An existing
            // count is kept.
            if (fstat(fd, &st) == 0 && st.st_size < 8)
                syscall(SYS_ftruncate, fd, 8);
            void* map = mmap(NULL, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            // The mapping stays valid after its descriptor is closed.
            syscall(SYS_close, fd);
            if (map != MAP_FAILED)
                g_counter = (volatile uint64_t*)map;
        }
        const char* prefix = getenv("CORVANE_FAULT_PREFIX");
        // A prefix that does not fit leaves g_prefixLength at 0, so every path is counted.
        if (prefix && *prefix && strlen(prefix) < sizeof g_prefix - 1) {
            strcpy(g_prefix, prefix);
            g_prefixLength = strlen(g_prefix);
            // Trailing slashes are dropped so underPrefix can test the next character:
            // "/tmp/run//" becomes "/tmp/run".
            while (g_prefixLength > 1 && g_prefix[g_prefixLength - 1] == '/')
                g_prefix[--g_prefixLength] = 0;
        }
        g_killAt = envNumber("CORVANE_FAULT_KILL_AT");
        g_enospcAt = envNumber("CORVANE_FAULT_ENOSPC_AT");
        const char* trace = getenv("CORVANE_FAULT_TRACE");
        if (trace && *trace) {
            g_traceFd = (int)syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            // The trace needs the program name; comm holds it followed by a newline.
            const int comm = (int)syscall(SYS_openat, AT_FDCWD, "/proc/self/comm", O_RDONLY | O_CLOEXEC);
            if (comm >= 0) {
                const ssize_t n = (ssize_t)syscall(SYS_read, comm, g_program, sizeof g_program - 1);
                // A failed or empty read (n of -1 or 0) leaves an empty name; the read size keeps
                // one byte free for the terminator.
                g_program[n > 0 ? n : 0] = 0;
                // The newline ends the name and spaces become '_', so each trace line still splits
                // into five space-separated fields.
                for (char* c = g_program; *c; ++c)
                    if (*c == '\n' || *c == ' ')
                        *c = *c == ' ' ? '_' : 0;
                syscall(SYS_close, comm);
            }
        }
    }
    __atomic_store_n(&g_initialised, 1, __ATOMIC_RELEASE);
}

// Compares whole path components: with prefix "/tmp/run", "/tmp/run" and "/tmp/run/a" count, but
// "/tmp/runner" does not.
static int underPrefix(const char* path)
{
    if (g_prefixLength == 0)
        return 1;
    return strncmp(path, g_prefix, g_prefixLength) == 0 && (path[g_prefixLength] == '/' || path[g_prefixLength] == 0);
}

// The absolute form of `path` as seen from `dirfd` (no links resolved; good enough for a prefix).
static void absolutePath(int dirfd, const char* path, char* out, size_t size)
{
    out[0] = 0;
    // A null path gives "", which fault treats as not counted.
    if (!path)
        return;
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char base[PATH_MAX];
    // A relative path is joined to the current folder or, for a real descriptor, to the folder
    // that descriptor was opened on, read back from its /proc/self/fd link.
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            return;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const ssize_t n = readlink(link, base, sizeof base - 1);
        if (n <= 0)
            return;
        base[n] = 0;
    }
    // "." and ".." parts stay as written: dirfd on "/w" with "../x" gives "/w/../x", which is
    // compared with the prefix as text.
    const int n = snprintf(out, size, "%s/%s", base, path);
    if (n < 0 || (size_t)n >= size)
        out[0] = 0;  // too long to be compared with the prefix: not counted
}

// The path of an open descriptor when it is a regular file, else "".
static void descriptorPath(int fd, char* out, size_t size)
{
    out[0] = 0;
    struct stat st;
    // Pipes, sockets, terminals and folders give "" and are not counted, so writing to a pipe or
    // terminal passes through.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // size - 1 leaves room for the terminator; a failed readlink gives "".
    const ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = 0;
}

enum Outcome { proceed, noSpace };

// Counts one call on `path` and decides its fate. `needsSpace`: the call would fail on a full disk.
static enum Outcome fault(const char* call, const char* path, int needsSpace)
{
    initialise();
    // An empty path, from a failed resolution or a non-regular descriptor, is let through without
    // moving the counter.
    if (!g_counter || !path || !path[0] || !underPrefix(path))
        return proceed;
    // The atomic add on the shared mapping gives each counted call of the whole run its own
    // number, 1 for the first, even when processes race.
    const uint64_t n = __atomic_add_fetch(g_counter, 1, __ATOMIC_SEQ_CST);
    if (g_traceFd >= 0) {
        char line[PATH_MAX + 96];
        const int length = snprintf(line, sizeof line, "%llu %d %s %s %s\n", (unsigned long long)n, (int)getpid(), g_program, call, path);
        if (length > 0)
            syscall(SYS_write, g_traceFd, line, (size_t)(length < (int)sizeof line ? length : (int)sizeof line - 1));
    }
    // Only the Nth call dies, before the real call runs: with KILL_AT=3 the first two counted
    // calls complete and the third never happens.
    if (g_killAt && n == g_killAt) {
        syscall(SYS_kill, getpid(), SIGKILL);
        // Keeps the function from returning, and so from running the real call, while the signal
        // is being delivered.
        for (;;)
            pause();
    }
    // From the Nth call on, not just at it: with ENOSPC_AT=5 call 5 and every later call that
    // needs space fail, while removing, renaming and mode changes still run and still count.
    if (g_enospcAt && n >= g_enospcAt && needsSpace)
        return noSpace;
    return proceed;
}

// Path wrappers resolve the path to its absolute form and count it; t_inside is set around that
// work so calls made while resolving and counting are passed through uncounted.
static enum Outcome faultAt(const char* call, int dirfd, const char* path, int needsSpace)
{
    initialise();
    // Checked before any path work, so a run without a counter costs nothing more than initialise.
    if (!g_counter || t_inside)
        return proceed;
    t_inside = 1;
    char full[PATH_MAX];
    absolutePath(dirfd, path, full, sizeof full);
    const enum Outcome outcome = fault(call, full, needsSpace);
    t_inside = 0;
    return outcome;
}

// Descriptor wrappers follow the same steps, with the path read back from /proc/self/fd.
static enum Outcome faultFd(const char* call, int fd, int needsSpace)
{
    initialise();
    if (!g_counter || t_inside)
        return proceed;
    t_inside = 1;
    char full[PATH_MAX];
    descriptorPath(fd, full, sizeof full);
    const enum Outcome outcome = fault(call, full, needsSpace);
    t_inside = 0;
    return outcome;
}

// Declares a static pointer inside each wrapper and fills it with the next definition of the same
// name on first use, so the lookup happens once per wrapper in each process.
#define REAL(name) \
    static __typeof__(name)* real_##name; \
    if (!real_##name) \
        real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static int writesFile(int flags)
{
    // O_RDONLY is 0, so a read-only open matches none of these bits and passes uncounted.
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

// Opening for writing counts; creating a file that is not there yet needs space.
static enum Outcome faultOpen(const char* call, int dirfd, const char* path, int flags)
{
    initialise();
    if (!g_counter || t_inside || !writesFile(flags))
        return proceed;
    int creates = 0;
    // O_CREAT on an existing file only opens it, so only a path that fstatat cannot find needs
    // space; fstatat follows links, so a dangling link counts as a creation.
    if (flags & O_CREAT) {
        struct stat st;
        creates = fstatat(dirfd, path, &st, 0) != 0;
    }
#ifdef O_TMPFILE
    // O_TMPFILE shares bits with O_DIRECTORY, so the whole mask is compared; such an open always
    // makes a new file.
    if ((flags & O_TMPFILE) == O_TMPFILE)
        creates = 1;
#endif
    return faultAt(call, dirfd, path, creates);
}

// The mode is read only when the flags say the caller passed one; it arrives promoted to int
// through the variadic list, and 0 is returned otherwise.
static mode_t modeArgument(int flags, va_list args)
{
#ifdef O_TMPFILE
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
#else
    if (flags & O_CREAT)
#endif
        return (mode_t)va_arg(args, int);
    return 0;
}

// Decides the outcome before the real call and forwards the mode read above, which the real call
// ignores unless a file is created.
#define OPEN_WRAPPER(name)                                                  \
    int name(const char* path, int flags, ...)                              \
    {                                                                       \
        va_list args;                                                       \
        va_start(args, flags);                                              \
        const mode_t mode = modeArgument(flags, args);                      \
        va_end(args);                                                       \
        if (faultOpen(#name, AT_FDCWD, path, flags) == noSpace) {           \
            errno = ENOSPC;                                                 \
            return -1;                                                      \
        }                                                                   \
        REAL(name);                                                         \
        return real_##name(path, flags, mode);                              \
    }
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

#define OPENAT_WRAPPER(name)                                                \
    int name(int dirfd, const char* path, int flags, ...)                   \
    {                                                                       \
        va_list args;                                                       \
        va_start(args, flags);                                              \
        const mode_t mode = modeArgument(flags, args);                      \
        va_end(args);                                                       \
        if (faultOpen(#name, dirfd, path, flags) == noSpace) {              \
            errno = ENOSPC;                                                 \
            return -1;                                                      \
        }                                                                   \
        REAL(name);                                                         \
        return real_##name(dirfd, path, flags, mode);                       \
    }
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)

int creat(const char* path, mode_t mode)
{
    // Counted as the open flags creat stands for, so an existing file is not treated as needing
    // space.
    if (faultOpen("creat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC) == noSpace) {
        errno = ENOSPC;
        return -1;
    }
    REAL(creat);
    return real_creat(path, mode);
}

int creat64(const char* path, mode_t mode)
{
    if (faultOpen("creat64", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC) == noSpace) {
        errno = ENOSPC;
        return -1;
    }
    REAL(creat64);
    return real_creat64(path, mode);
}

// The fortified forms that callers compiled with _FORTIFY_SOURCE reach.
int __open_2(const char* path, int flags)
{
    // These forms take no mode; they go through this library's open wrappers so they are counted
    // like plain opens.
    return open(path, flags);
}
int __open64_2(const char* path, int flags)
{
    return open64(path, flags);
}
int __openat_2(int dirfd, const char* path, int flags)
{
    return openat(dirfd, path, flags);
}
int __openat64_2(int dirfd, const char* path, int flags)
{
    return openat64(dirfd, path, flags);
}

// The fd argument names the parameter that is written to, out for copy_file_range and sendfile,
// and needsSpace is an expression over the parameters.
#define FD_CALL(result, name, fd, needsSpace, params, arguments) \
    result name params                                          \
    {                                                           \
        if (faultFd(#name, fd, needsSpace) == noSpace) {        \
            errno = ENOSPC;                                     \
            return -1;                                          \
        }                                                       \
        REAL(name);                                             \
        return real_##name arguments;                           \
    }

// A zero-length write is counted but cannot fail with ENOSPC; the vector forms are treated as
// needing space even when every iovec is empty.
FD_CALL(ssize_t, write, fd, count > 0, (int fd, const void* buffer, size_t count), (fd, buffer, count))
FD_CALL(ssize_t, pwrite, fd, count > 0, (int fd, const void* buffer, size_t count, off_t offset), (fd, buffer, count, offset))
FD_CALL(ssize_t, pwrite64, fd, count > 0, (int fd, const void* buffer, size_t count, off64_t offset), (fd, buffer, count, offset))
FD_CALL(ssize_t, writev, fd, 1, (int fd, const struct iovec* iov, int count), (fd, iov, count))
FD_CALL(ssize_t, pwritev, fd, 1, (int fd, const struct iovec* iov, int count, off_t offset), (fd, iov, count, offset))
FD_CALL(int, ftruncate, fd, 1, (int fd, off_t length), (fd, length))
FD_CALL(int, ftruncate64, fd, 1, (int fd, off64_t length), (fd, length))
FD_CALL(int, fallocate, fd, 1, (int fd, int mode, off_t offset, off_t length), (fd, mode, offset, length))
FD_CALL(int, fchmod, fd, 0, (int fd, mode_t mode), (fd, mode))
FD_CALL(int, futimens, fd, 0, (int fd, const struct timespec times[2]), (fd, times))
FD_CALL(ssize_t, copy_file_range, out, 1, (int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length, unsigned int flags),
        (in, inOffset, out, outOffset, length, flags))
FD_CALL(ssize_t, sendfile, out, 1, (int out, int in, off_t* offset, size_t count), (out, in, offset, count))
FD_CALL(ssize_t, sendfile64, out, 1, (int out, int in, off64_t* offset, size_t count), (out, in, offset, count))

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    // The third argument is read as a pointer and forwarded unchanged for every request.
    void* argument = va_arg(args, void*);
    va_end(args);
    // Only FICLONE, which fills fd from another file, is counted; every other request goes
    // straight to the real ioctl.
    if (request == (unsigned long)FICLONE && faultFd("ioctl-ficlone", fd, 1) == noSpace) {
        errno = ENOSPC;
        return -1;
    }
    REAL(ioctl);
    return real_ioctl(fd, request, argument);
}

// The path argument names the entry that is created, removed or changed: the new name for symlink
// and link, and the destination for renames.
#define PATH_CALL(result, name, dirfd, path, needsSpace, params, arguments) \
    result name params                                                      \
    {                                                                       \
        if (faultAt(#name, dirfd, path, needsSpace) == noSpace) {           \
            errno = ENOSPC;                                                 \
            return -1;                                                      \
        }                                                                   \
        REAL(name);                                                         \
        return real_##name arguments;                                       \
    }

// Making folders, fifos and links needs space, as new files do.
PATH_CALL(int, mkdir, AT_FDCWD, path, 1, (const char* path, mode_t mode), (path, mode))
PATH_CALL(int, mkdirat, dirfd, path, 1, (int dirfd, const char* path, mode_t mode), (dirfd, path, mode))
PATH_CALL(int, mkfifo, AT_FDCWD, path, 1, (const char* path, mode_t mode), (path, mode))
PATH_CALL(int, symlink, AT_FDCWD, path, 1, (const char* target, const char* path), (target, path))
PATH_CALL(int, symlinkat, dirfd, path, 1, (const char* target, int dirfd, const char* path), (target, dirfd, path))
PATH_CALL(int, link, AT_FDCWD, path, 1, (const char* from, const char* path), (from, path))
PATH_CALL(int, linkat, dirfd, path, 1, (int fromDir, const char* from, int dirfd, const char* path, int flags),
          (fromDir, from, dirfd, path, flags))
PATH_CALL(int, unlink, AT_FDCWD, path, 0, (const char* path), (path))
PATH_CALL(int, unlinkat, dirfd, path, 0, (int dirfd, const char* path, int flags), (dirfd, path, flags))
PATH_CALL(int, rmdir, AT_FDCWD, path, 0, (const char* path), (path))
PATH_CALL(int, remove, AT_FDCWD, path, 0, (const char* path), (path))
PATH_CALL(int, rename, AT_FDCWD, path, 0, (const char* from, const char* path), (from, path))
PATH_CALL(int, renameat, dirfd, path, 0, (int fromDir, const char* from, int dirfd, const char* path), (fromDir, from, dirfd, path))
PATH_CALL(int, renameat2, dirfd, path, 0, (int fromDir, const char* from, int dirfd, const char* path, unsigned int flags),
          (fromDir, from, dirfd, path, flags))
PATH_CALL(int, chmod, AT_FDCWD, path, 0, (const char* path, mode_t mode), (path, mode))
PATH_CALL(int, fchmodat, dirfd, path, 0, (int dirfd, const char* path, mode_t mode, int flags), (dirfd, path, mode, flags))
PATH_CALL(int, truncate, AT_FDCWD, path, 1, (const char* path, off_t length), (path, length))
PATH_CALL(int, utimensat, dirfd, path, 0, (int dirfd, const char* path, const struct timespec times[2], int flags),
          (dirfd, path, times, flags))
