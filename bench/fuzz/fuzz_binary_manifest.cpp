// The binary XML AndroidManifest.xml of an APK.

#include "FuzzSupport.h"

#include "android/PackageManifest.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString error;
    const auto manifest = readBinaryManifest(fuzz::bytes(data, size), &error);
    // Either a manifest or a reason, never both or neither.
    if (manifest.has_value() == !error.isEmpty())
        std::abort();
    if (manifest && !manifest->versionCode.isEmpty() && manifest->versionCode.size() > 64)
        std::abort();
    return 0;
}
