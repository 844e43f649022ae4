/*
 * Turns system error numbers and caught exceptions into user-facing text. Disk-full errors
 * (ENOSPC, EDQUOT) get a fixed prefix, with the platform's text after it in full-width
 * parentheses.
 */
#include "Error.h"
#include "SystemErrorText.h"

#include <cerrno>
#include <cstring>

namespace corvane {

namespace {
const QString kDiskFull = QStringLiteral("磁盘空间不足");
}

QString systemErrorText(int error)
{
    const QString platform = QString::fromLocal8Bit(std::strerror(error));
    if (error == ENOSPC || error == EDQUOT)
        return kDiskFull + QStringLiteral("（") + platform + QStringLiteral("）");
    return platform;
}

// Matches a platform text against the strerror text of each disk-full error and, on a match, adds
// the same prefix; any other text is returned unchanged.
QString systemErrorText(const QString& platformText)
{
    for (const int error : {ENOSPC, EDQUOT}) {
        const QString platform = QString::fromLocal8Bit(std::strerror(error));
        if (platformText == platform)
            return systemErrorText(error);
    }
    return platformText;
}

QString describeException(std::exception_ptr error)
{
    // A null pointer gives an empty string.
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace corvane
