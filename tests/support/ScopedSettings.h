#pragma once

#include "core/Settings.h"

#include <functional>

namespace corvane::test {

// Changes the process-wide settings for the life of the object, then restores them.
class ScopedSettings {
public:
    explicit ScopedSettings(const std::function<void(Settings&)>& edit) : m_saved(Settings::current())
    {
        Settings changed = m_saved;
        edit(changed);
        Settings::setCurrent(changed);
    }
    ~ScopedSettings() { Settings::setCurrent(m_saved); }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    Settings m_saved;
};

} // namespace corvane::test
