// The line filter of xcodebuild's output.

#include "FuzzSupport.h"

#include "ipa/IPAExportExecutor.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString chunk = QString::fromUtf8(fuzz::bytes(data, size));
    for (const auto& kept : IPAExportExecutor::filterChunk(chunk)) {
        // A blank piece is never logged, nor is anything but a single line.
        if (kept.first.trimmed().isEmpty() || kept.first.contains(QLatin1Char('\n')))
            std::abort();
    }
    return 0;
}
