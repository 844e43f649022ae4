#pragma once

#include "project/ProjectStructureCheck.h"

#include <QString>
#include <QStringList>
#include <ostream>

// Readable failure output for check results in the project tests (QString's is in TestSupport.h).
inline void PrintTo(const QStringList& value, std::ostream* os)
{
    *os << '[';
    for (const QString& line : value)
        *os << "\n  \"" << line.toStdString() << '"';
    *os << "\n]";
}

namespace corvane {
inline void PrintTo(ProjectStructureCheckResult::Issue issue, std::ostream* os) { *os << issueName(issue).toStdString(); }
} // namespace corvane
