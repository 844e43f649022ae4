/*
 * Builds each AdConfigUpdateError kind with its user-facing description. The two folder errors
 * append the path concerned; the archive and script errors carry a fixed text.
 */
#include "AdConfigUpdateError.h"

namespace corvane {

AdConfigUpdateError AdConfigUpdateError::projectNotFound(const QString& path)
{
    return {Kind::projectNotFound, QStringLiteral("工程目录不存在：") + path};
}

AdConfigUpdateError AdConfigUpdateError::missingIOSDirectory(const QString& path)
{
    return {Kind::missingIOSDirectory, QStringLiteral("未找到 ios 目录：") + path};
}

// Carries no unzip output: unpackPackage throws it for any abnormal or non-zero exit.
AdConfigUpdateError AdConfigUpdateError::extractArchiveFailed()
{
    return {Kind::extractArchiveFailed, QStringLiteral("广告配置压缩包解压失败")};
}

AdConfigUpdateError AdConfigUpdateError::invalidArchiveStructure()
{
    return {Kind::invalidArchiveStructure, QStringLiteral("广告配置压缩包结构不合法")};
}

AdConfigUpdateError AdConfigUpdateError::missingSyncScript()
{
    return {Kind::missingSyncScript, QStringLiteral("缺少 iOS 广告配置资源同步脚本")};
}

} // namespace corvane
