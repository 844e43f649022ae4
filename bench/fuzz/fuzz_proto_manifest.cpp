// The protocol-buffer AndroidManifest.xml of an AAB (base/manifest/AndroidManifest.xml).

#include "FuzzSupport.h"

#include "android/PackageManifest.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString error;
    const auto manifest = readProtoManifest(fuzz::bytes(data, size), &error);
    // Exactly one must hold: a manifest with empty error text, or no manifest with a reason in
    // error.
    if (manifest.has_value() == !error.isEmpty())
        std::abort();
    return 0;
}
