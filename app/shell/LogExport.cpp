/*
 * Widget-free helpers for the log console's export: the save-dialog filter, an export write that
 * records its own outcome in the log, and the clipboard notice.
 */
#include "LogExport.h"

#include "core/Error.h"
#include "core/Logger.h"

namespace corvane::logexport {

QString fileFilter()
{
    return QStringLiteral("纯文本 (*.txt)");
}

bool writeAndLog(Logger& logger, const QString& path)
{
    try {
        logger.writeExportFile(path);
    } catch (const Error& error) {
        // A failed write is reported in the same log it tried to export.
        logger.log(QStringLiteral("日志导出失败：") + error.description(), LogLevel::error, QStringLiteral("UI"));
        return false;
    }
    logger.log(QStringLiteral("日志已导出：") + path, LogLevel::info, QStringLiteral("UI"));
    return true;
}

QString copiedMessage()
{
    return QStringLiteral("日志已复制到剪贴板");
}

} // namespace corvane::logexport
