/*
 * Builds each case of the project error. A private constructor stores the kind and hands the fixed
 * Chinese description to the Error base. Each kind has one static factory that builds the text
 * from its arguments and then sets only the fields that kind reports: the path, the key, or the
 * two versions. Callers receive the error by value.
 */
#include "project/SDKTemplateUpdateError.h"

namespace corvane {

// Only the kind is set here. The other fields stay empty until a factory fills them, so an
// accessor that a kind does not use returns an empty string.
SDKTemplateUpdateError::SDKTemplateUpdateError(Kind kind, QString description)
    : Error(std::move(description)), m_kind(kind)
{
}

SDKTemplateUpdateError SDKTemplateUpdateError::missingProductIOS(const QString& path)
{
    SDKTemplateUpdateError e(Kind::missingProductIOS, QStringLiteral("未找到 ProductIOS.mm：") + path);
    e.m_path = path;
    return e;
}

SDKTemplateUpdateError SDKTemplateUpdateError::invalidUMENGKey(const QString& path)
{
    SDKTemplateUpdateError e(Kind::invalidUMENGKey, QStringLiteral("无法从 ") + path + QStringLiteral(" 解析 UMENG_KEY"));
    e.m_path = path;
    return e;
}

SDKTemplateUpdateError SDKTemplateUpdateError::emptyUMENGKey(const QString& path)
{
    SDKTemplateUpdateError e(Kind::emptyUMENGKey, QStringLiteral("ProductIOS.mm 中的 UMENG_KEY 为空：") + path);
    e.m_path = path;
    return e;
}

SDKTemplateUpdateError SDKTemplateUpdateError::missingInfoPlist(const QString& path)
{
    SDKTemplateUpdateError e(Kind::missingInfoPlist, QStringLiteral("未找到 Info.plist：") + path);
    e.m_path = path;
    return e;
}

SDKTemplateUpdateError SDKTemplateUpdateError::invalidDLBuildID(const QString& path)
{
    SDKTemplateUpdateError e(Kind::invalidDLBuildID, QStringLiteral("无法从 ") + path + QStringLiteral(" 解析 DL_Build_ID"));
    e.m_path = path;
    return e;
}

SDKTemplateUpdateError SDKTemplateUpdateError::emptyDLBuildID(const QString& path)
{
    SDKTemplateUpdateError e(Kind::emptyDLBuildID, QStringLiteral("Info.plist 中的 DL_Build_ID 为空：") + path);
    e.m_path = path;
    return e;
}

SDKTemplateUpdateError SDKTemplateUpdateError::missingAndroidManifest(const QString& path)
{
    SDKTemplateUpdateError e(Kind::missingAndroidManifest, QStringLiteral("未找到 AndroidManifest.xml：") + path);
    e.m_path = path;
    return e;
}

// Only the two manifest cases record m_key as well as m_path, and the key is spliced into the text
// between the path and the rest.
SDKTemplateUpdateError SDKTemplateUpdateError::invalidAndroidManifestMetaData(const QString& key, const QString& path)
{
    SDKTemplateUpdateError e(Kind::invalidAndroidManifestMetaData,
                             QStringLiteral("无法从 ") + path + QStringLiteral(" 解析 ") + key);
    e.m_key = key;
    e.m_path = path;
    return e;
}

SDKTemplateUpdateError SDKTemplateUpdateError::emptyAndroidManifestMetaData(const QString& key, const QString& path)
{
    SDKTemplateUpdateError e(Kind::emptyAndroidManifestMetaData,
                             QStringLiteral("AndroidManifest.xml 中的 ") + key + QStringLiteral(" 为空：") + path);
    e.m_key = key;
    e.m_path = path;
    return e;
}

// For this kind the stored path is the chosen project root folder, not a file inside it.
SDKTemplateUpdateError SDKTemplateUpdateError::unknownProjectType(const QString& rootPath)
{
    SDKTemplateUpdateError e(Kind::unknownProjectType,
                             QStringLiteral("无法识别工程类型，请确认选择的是有效工程根目录：") + rootPath);
    e.m_path = rootPath;
    return e;
}

// This is the only case that leaves m_path empty. It records both versions and names them in the
// text, the local version first.
SDKTemplateUpdateError SDKTemplateUpdateError::engineVersionUpdateCancelled(const QString& localVersion,
                                                                           const QString& templateVersion)
{
    SDKTemplateUpdateError e(Kind::engineVersionUpdateCancelled,
                             QStringLiteral("已终止引擎版本变更：当前工程 ") + localVersion
                                 + QStringLiteral("，下发模板 ") + templateVersion);
    e.m_localVersion = localVersion;
    e.m_templateVersion = templateVersion;
    return e;
}

} // namespace corvane
