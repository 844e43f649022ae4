#pragma once

#include "app/shell/ToolMode.h"

#include <QString>

namespace corvane {

// The help text of a page in the usage guide: fixed lines joined with "\n".
QString guideText(ToolMode mode);

} // namespace corvane
