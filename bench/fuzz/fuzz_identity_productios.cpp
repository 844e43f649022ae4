// The game id reader: UMENG_KEY in a project's ios/ProductIOS.mm.

#include "FuzzSupport.h"

#include "core/Error.h"
#include "project/ProjectIdentity.h"

using namespace corvane;

// Writes the input as the scratch project's ios/ProductIOS.mm and reads its UMENG_KEY.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::writeScratchFile(QStringLiteral("ios/ProductIOS.mm"), fuzz::bytes(data, size));
    // An Error means the reader refused the file; only a returned id must be non-empty and
    // trimmed.
    try {
        const QString id = ProjectIdentityReader::readUMENGKey(fuzz::scratchDir());
        if (id.isEmpty() || id != id.trimmed())
            std::abort();
    } catch (const Error&) {
    }
    return 0;
}
