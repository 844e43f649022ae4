#pragma once

#include <QString>

namespace corvane {

class Logger;

// The parts of the log console's copy and export actions that need no widgets.
namespace logexport {

// Name filter of the save dialog: plain-text files only.
QString fileFilter();

// Writes the logger's export text to `path` atomically and logs the outcome under "UI":
// "日志已导出：" + path, or "日志导出失败：" + the reason. Returns whether the file was written.
bool writeAndLog(Logger& logger, const QString& path);

// Logged after the log was put on the clipboard.
QString copiedMessage();

} // namespace logexport
} // namespace corvane
