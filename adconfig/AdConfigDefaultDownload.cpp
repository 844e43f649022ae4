#include "adconfig/AdConfigFlow.h"
#include "adconfig/AdConfigPackageService.h"

namespace corvane {

AdConfigPackageDownload defaultAdConfigPackageDownload()
{
    // Settings are read when the download runs, so a page created before a settings change
    // (tests, the development backend) still talks to the right backend.
    return [](const QString& zeqId, const QString& dlBuildId) {
        return AdConfigPackageService(Settings::current()).downloadPackage(zeqId, dlBuildId);
    };
}

} // namespace corvane
