// The Mach-O code-signature reader: thin and fat executables of an app, their load commands, the
// signature's super blob, code directory and entitlements.

#include "FuzzSupport.h"

#include "ipa/MachOSignature.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString error;
    const std::optional<MachOFile> file = macho::read(fuzz::bytes(data, size), &error);
    if (!file) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    // A file that reads has at least one slice and at most the cap.
    if (file->slices.isEmpty() || file->slices.size() > macho::kMaxSlices)
        std::abort();
    for (const MachOSlice& slice : file->slices) {
        if (slice.entitlements && slice.entitlements->size() > qsizetype(macho::kMaxEntitlementsBytes))
            std::abort();
    }
    return 0;
}
