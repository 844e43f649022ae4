// A stand-in for `xcode-select`, for tests only. `-p` prints $CORVANE_FAKE_DEVELOPER_DIR, or fails
// the way xcode-select does on a machine without Xcode when that variable is unset or empty.

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-p") == 0 || std::strcmp(argv[1], "--print-path") == 0)) {
        const char* dir = std::getenv("CORVANE_FAKE_DEVELOPER_DIR");
        if (dir && *dir) {
            std::printf("%s\n", dir);
            return 0;
        }
        std::fprintf(stderr, "xcode-select: error: unable to get active developer directory, use `sudo xcode-select "
                             "--switch path/to/Xcode.app` to set one (or see `man xcode-select`)\n");
        return 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("xcode-select version 2409.\n");
        return 0;
    }
    std::fprintf(stderr, "xcode-select: error: invalid argument\nUsage: xcode-select [options]\n");
    return 1;
}
