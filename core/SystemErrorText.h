#pragma once

#include <QString>

namespace corvane {

// The platform's description of the error number `error`. A full disk (or an exhausted quota) is
// named in Chinese first, since it is the one failure the user can act on at once:
// "磁盘空间不足（No space left on device）".
QString systemErrorText(int error);

// The same for a text a platform library made from an error number (QFileDevice::errorString()).
QString systemErrorText(const QString& platformText);

} // namespace corvane
