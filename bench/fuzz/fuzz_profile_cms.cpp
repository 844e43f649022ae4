// Provisioning profiles as they arrive: the CMS signed-data envelope opened in process, then the
// property list inside it.

#include "FuzzSupport.h"

#include "ipa/ProvisionProfile.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const ProvisionProfile profile = ProvisionProfileReader::parseProfile(
            ProvisionProfileReader::decodeEnvelope(fuzz::bytes(data, size)));
        if (profile.uuid.isEmpty() || profile.teamID.isEmpty())
            std::abort();
    } catch (const Error&) {
    }
    return 0;
}
