#pragma once

#include "project/ProjectSummary.h"

#include <QString>
#include <optional>

namespace corvane {

// Reports page visits and button uses. Calls return at once and never fail: sending happens in
// the background and every failure is dropped. Pages get an Analytics from their owner so that
// tests can record the events instead of sending them.
class Analytics {
public:
    virtual ~Analytics() = default;
    // "ui_open" for page name `page` (e.g. "SDK模板工程更新").
    virtual void trackPageOpen(const QString& page) = 0;
    // "element_use"; with a summary, its non-empty members are sent too.
    virtual void trackElementUse(const QString& element, const QString& page,
                                 const std::optional<ProjectSummary>& summary = std::nullopt) = 0;
};

} // namespace corvane
