#pragma once

#include "core/Error.h"

namespace corvane {

// What can go wrong while an ad configuration package is put into a project (both platforms).
class AdConfigUpdateError : public Error {
public:
    enum class Kind { projectNotFound, missingIOSDirectory, extractArchiveFailed, invalidArchiveStructure, missingSyncScript };

    static AdConfigUpdateError projectNotFound(const QString& path);
    static AdConfigUpdateError missingIOSDirectory(const QString& path);
    static AdConfigUpdateError extractArchiveFailed();
    static AdConfigUpdateError invalidArchiveStructure();
    static AdConfigUpdateError missingSyncScript();

    Kind kind() const noexcept { return m_kind; }

private:
    AdConfigUpdateError(Kind kind, QString description) : Error(std::move(description)), m_kind(kind) {}
    Kind m_kind;
};

} // namespace corvane
