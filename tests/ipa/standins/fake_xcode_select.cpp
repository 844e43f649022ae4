// A stand-in for `xcode-select`, for tests only. `-p` prints $CORVANE_FAKE_DEVELOPER_DIR, or fails
// the way xcode-select does on a machine without Xcode when that variable is unset or empty. With
// CORVANE_FAKE_XCODE_SELECT=command-line-tools it replays the recorded answer of a Mac whose
// developer folder is the Command Line Tools (xcode-select/print-path-command-line-tools.txt under
// CORVANE_FAKE_TOOL_OUTPUT).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int replay(const char* sample)
{
    const char* dir = std::getenv("CORVANE_FAKE_TOOL_OUTPUT");
    if (!dir || !*dir) {
        std::fprintf(stderr, "fake xcode-select: CORVANE_FAKE_TOOL_OUTPUT is not set\n");
        return 90;
    }
    const std::string path = std::string(dir) + "/xcode-select/" + sample;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "fake xcode-select: no recorded sample %s\n", path.c_str());
        return 90;
    }
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        std::fwrite(buffer, 1, read, stdout);
    std::fclose(file);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-p") == 0 || std::strcmp(argv[1], "--print-path") == 0)) {
        const char* select = std::getenv("CORVANE_FAKE_XCODE_SELECT");
        if (select && std::strcmp(select, "command-line-tools") == 0)
            return replay("print-path-command-line-tools.txt");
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
