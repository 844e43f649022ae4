// The Android identity reader: <meta-data> entries of a project's AndroidManifest.xml.

#include "FuzzSupport.h"

#include "core/Error.h"
#include "project/ProjectIdentity.h"

using namespace corvane;

// Writes the input as the scratch project's AndroidManifest.xml and asks the reader for two
// meta-data keys; any value that comes back must be non-empty and already trimmed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::writeScratchFile(QStringLiteral("AndroidManifest.xml"), fuzz::bytes(data, size));
    for (const QString& key : {QStringLiteral("UMENG_APPKEY"), QStringLiteral("DL_Build_ID")}) {
        // A thrown Error is a refusal and is accepted; only a returned value is checked.
        try {
            const QString value = ProjectIdentityReader::readAndroidManifestMetaData(key, fuzz::scratchDir());
            if (value.isEmpty() || value != value.trimmed())
                std::abort();
        } catch (const Error&) {
        }
    }
    return 0;
}
