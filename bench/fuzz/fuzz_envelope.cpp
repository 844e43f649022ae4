// The sealed answer of the tools backend: the outer JSON envelope as it arrives, and, sealed with
// the test channel key, the inner JSON a service reads from the opened plaintext.

#include "FuzzSupport.h"

#include "backend/SecureAPIClient.h"
#include "template/ProjectTemplateService.h"

using namespace corvane;

namespace {

const SecureAPIClient& client()
{
    static const SecureAPIClient instance = [] {
        Settings settings = Settings::current();
        settings.channelKey = fuzz::testKey("CORVANE_CHANNEL_KEY");
        settings.signingKey = fuzz::testKey("CORVANE_SIGNING_KEY");
        return SecureAPIClient(settings);
    }();
    return instance;
}

const QByteArray& channelKey()
{
    static const QByteArray key = QByteArray::fromBase64(fuzz::testKey("CORVANE_CHANNEL_KEY").toLatin1());
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);

    // 1. The input as the answer body: envelope parsing, strict Base64, the box checks.
    try {
        client().openResponse(input);
    } catch (const Error&) {
    }

    // 2. The input as the plaintext of a well-sealed answer: it must open to the very same bytes,
    //    and the template service's reader must cope with whatever JSON it holds.
    static const QByteArray gcmNonce(SecureAPIClient::kGcmNonceSize, '\x5a');
    const QByteArray box = SecureAPIClient::sealBox(channelKey(), gcmNonce, input);
    const QByteArray answer = QByteArrayLiteral("{\"data\":\"") + box.toBase64() + QByteArrayLiteral("\"}");
    const QByteArray opened = client().openResponse(answer);
    if (opened != input)
        std::abort();
    try {
        ProjectTemplateResponse::fromJson(opened);
    } catch (const Error&) {
    }
    return 0;
}
