// versionCode and versionName of an AndroidManifest.xml.

#include "FuzzSupport.h"

#include "android/AndroidExportCheck.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::writeScratchFile(QStringLiteral("AndroidManifest.xml"), fuzz::bytes(data, size));
    // An empty optional means no versions were found; when the pair is returned, neither part may
    // be empty.
    if (const auto versions = readManifestVersions(path)) {
        if (versions->first.isEmpty() || versions->second.isEmpty())
            std::abort();
    }
    return 0;
}
