// The build id reader: DL_Build_ID in a project's Info.plist.

#include "FuzzSupport.h"

#include "core/Error.h"
#include "project/ProjectIdentity.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::writeScratchFile(QStringLiteral("Info.plist"), fuzz::bytes(data, size));
    try {
        const QString id = ProjectIdentityReader::readDLBuildID(fuzz::scratchDir());
        if (id.isEmpty() || id != id.trimmed())   // the reader promises a trimmed, non-empty id
            std::abort();
    } catch (const Error&) {
    }
    return 0;
}
