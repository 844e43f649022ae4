#pragma once

#include "core/Error.h"

namespace corvane {

// The error of the whole Android export: one fixed Chinese message, the domain "AndroidExport"
// and the code -1.
class AndroidExportError : public DomainError {
public:
    explicit AndroidExportError(QString message) : DomainError(QStringLiteral("AndroidExport"), -1, std::move(message)) {}
};

} // namespace corvane
