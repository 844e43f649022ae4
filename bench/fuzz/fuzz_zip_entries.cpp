// The zip central directory reader and the unpack safety check of downloaded archives.

#include "FuzzSupport.h"

#include "cocos/ZipEntryCheck.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::writeScratchFile(QStringLiteral("archive.zip"), fuzz::bytes(data, size));
    const auto entries = readZipEntries(path);
    const auto unsafe = findUnsafeZipEntry(path);
    // An archive whose directory cannot be read is never called safe.
    if (!entries && !unsafe)
        std::abort();
    return 0;
}
