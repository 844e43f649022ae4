// The summary of a failed Gradle run's output.

#include "FuzzSupport.h"

#include "android/AndroidExportExecutor.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto summary = AndroidExportExecutor::failureSummary(QString::fromUtf8(fuzz::bytes(data, size)));
    // Error details are at most 50 lines, the plain tail at most 30.
    const qsizetype limit = summary.heading == QStringLiteral("--- 错误详情 ---") ? 50 : 30;
    if (summary.lines.size() > limit)
        std::abort();
    return 0;
}
