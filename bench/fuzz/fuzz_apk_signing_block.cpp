// The APK Signing Block, found through the End of Central Directory of a whole archive.

#include "FuzzSupport.h"

#include "android/ApkSignatures.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray archive = fuzz::bytes(data, size);
    const ApkSigningBlockResult result = readApkSigningBlock(archive);
    if (result.ok()) {
        // Every signer that was accepted has its certificate and that certificate's digest.
        for (const QList<ApkBlockSigner>* signers : {&result.block.v2Signers, &result.block.v3Signers, &result.block.v31Signers})
            for (const ApkBlockSigner& signer : *signers)
                if (signer.certificate.isEmpty() || signer.certificateSha256.size() != 32 || signer.certificateCount < 1)
                    std::abort();
        if (!result.present && (result.block.hasV2() || result.block.hasV3()))
            std::abort();
    } else if (result.block.v2Signers.size() > kMaxApkSigners) {
        std::abort();
    }
    return 0;
}
