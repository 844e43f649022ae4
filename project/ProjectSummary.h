#pragma once

#include <QString>

namespace corvane {

// What the analytics events say about the chosen project; each field is empty when not found.
struct ProjectSummary {
    QString zeqId;
    QString appName;
    QString bundleId;
    bool operator==(const ProjectSummary&) const = default;
};

} // namespace corvane
