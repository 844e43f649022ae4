#pragma once

#include "core/Error.h"

#include <QString>

namespace corvane {

// Failures of the Cocos encrypted-resources import, in the domain "CocosEncryption". The
// description is the text the page shows after "执行失败："; the code only identifies the case.
class CocosEncryptionError : public DomainError {
public:
    static inline const QString kDomain = QStringLiteral("CocosEncryption");

    // -100: a project-editing script is not among the application's resources.
    static CocosEncryptionError missingScript(const QString& scriptName)
    {
        return CocosEncryptionError(-100, QStringLiteral("缺少 Ruby 脚本：") + scriptName + QStringLiteral(".rb"));
    }
    // -201: the library download was not answered with HTTP 2xx.
    static CocosEncryptionError downloadFailed()
    {
        return CocosEncryptionError(-201, QStringLiteral("下载解密库失败"));
    }
    // -202: the archive could not be unpacked (or was refused before unpacking).
    static CocosEncryptionError unzipFailed() { return CocosEncryptionError(-202, QStringLiteral("解压解密库失败")); }
    // -203: the unpacked archive holds no valid library folder.
    static CocosEncryptionError invalidArchive()
    {
        return CocosEncryptionError(-203, QStringLiteral("解密库压缩包内容无效"));
    }

private:
    CocosEncryptionError(int code, QString description) : DomainError(kDomain, code, std::move(description)) {}
};

} // namespace corvane
