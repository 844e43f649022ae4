// The live filter of Gradle's output. The first byte chooses the piece size the rest arrives in;
// how the output is cut into pieces must not change what is shown.

#include "FuzzSupport.h"

#include "android/AndroidExportExecutor.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype pieceSize = data[0] % 64 + 1;
    const QString text = QString::fromUtf8(fuzz::bytes(data + 1, size - 1));

    GradleLiveFilter whole;
    QStringList shownWhole = whole.feed(text);
    shownWhole += whole.flush();

    GradleLiveFilter pieces;
    QStringList shownPieces;
    for (qsizetype at = 0; at < text.size(); at += pieceSize)
        shownPieces += pieces.feed(text.mid(at, pieceSize));
    shownPieces += pieces.flush();

    if (shownWhole != shownPieces)
        std::abort();
    return 0;
}
