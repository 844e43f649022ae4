// The v1 (JAR) signature: the signature files among an archive's entry names (the input's lines)
// and the certificates of a signature block (the input as PKCS#7).

#include "FuzzSupport.h"

#include "android/ApkSignatures.h"

#include <QStringList>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const QStringList names = QString::fromUtf8(input).split(QLatin1Char('\n'));
    const JarSignatureFiles files = findJarSignatureFiles(names);
    // A signer always has both of its files, and each is one of the names.
    if (files.signers.size() != files.signatureFiles.size() || files.signers.size() != files.blockFiles.size())
        std::abort();
    for (const QString& file : files.signatureFiles + files.blockFiles + files.incomplete)
        if (!names.contains(file))
            std::abort();

    QString error;
    const QList<QByteArray> digests = jarBlockCertificateSha256(input, &error);
    if (digests.isEmpty() == error.isEmpty())
        std::abort();
    for (const QByteArray& digest : digests)
        if (digest.size() != 32)
            std::abort();
    return 0;
}
