// The zip reader of packages we check (IPA, APK, AAB): the central directory, then every entry
// read back under a small cap.

#include "FuzzSupport.h"

#include "core/ZipReader.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::writeScratchFile(QStringLiteral("package.zip"), fuzz::bytes(data, size));
    QString error;
    const std::optional<ZipReader> zip = ZipReader::open(path, &error);
    if (!zip) {
        // A refusal always says why.
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    for (const ZipReader::Entry& entry : zip->entries()) {
        const std::optional<QByteArray> bytes = zip->read(entry.name, 1 << 20, &error);
        // What is read is exactly as long as the directory says.
        if (bytes && bytes->size() != entry.size)
            std::abort();
        if (!bytes && error.isEmpty())
            std::abort();
    }
    return 0;
}
