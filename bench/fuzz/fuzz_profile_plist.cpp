// The property list of a provisioning profile (what `security cms -D` prints) made into a record,
// with its embedded certificates and expiry.

#include "FuzzSupport.h"

#include "ipa/ProvisionProfile.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const ProvisionProfile profile = ProvisionProfileReader::parseProfile(fuzz::bytes(data, size));
        if (profile.uuid.isEmpty() || profile.teamID.isEmpty())   // never empty, says the record
            std::abort();
        profile.formattedExpirationDate();
        profile.validationSummary();
        try {
            profile.validateExpiration(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
        } catch (const Error&) {
        }
    } catch (const Error&) {
    }
    return 0;
}
