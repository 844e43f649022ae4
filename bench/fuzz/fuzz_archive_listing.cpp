// The archive entry checks of the unpacker: `unzip -Z1` and `tar -tzf`/`tar -tvzf` listings turned
// into entries and judged. The input is the zip listing; split at its first NUL it is the two tar
// listings.

#include "FuzzSupport.h"

#include "core/ArchiveExtractor.h"

using namespace corvane;

namespace {

void judge(const std::optional<QList<ArchiveExtractor::Entry>>& entries)
{
    if (!entries)
        return;
    const auto unsafe = ArchiveExtractor::unsafeEntry(*entries);
    // A name that is absolute or climbs with ".." is never let through.
    if (!unsafe) {
        for (const ArchiveExtractor::Entry& entry : *entries) {
            if (entry.name.startsWith(QLatin1Char('/')) || entry.name == QLatin1String("..")
                || entry.name.startsWith(QLatin1String("../")) || entry.name.contains(QLatin1String("/../"))
                || entry.name.endsWith(QLatin1String("/..")))
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    judge(ArchiveExtractor::entriesFromListing(ArchiveExtractor::Format::zip, input));
    const qsizetype split = input.indexOf('\0');
    if (split >= 0)
        judge(ArchiveExtractor::entriesFromListing(ArchiveExtractor::Format::tarGz, input.left(split), input.mid(split + 1)));
    return 0;
}
