// The app name of an Android project: app_name in res/values/strings.xml.

#include "FuzzSupport.h"

#include "android/AndroidExportExecutor.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::writeScratchFile(QStringLiteral("res/values/strings.xml"), fuzz::bytes(data, size));
    if (const auto name = AndroidExportExecutor::readAppName(fuzz::scratchDir())) {
        if (name->isEmpty() || name->contains(QLatin1Char('<')))
            std::abort();
    }
    return 0;
}
