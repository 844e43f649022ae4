#pragma once

#include <atomic>
#include <memory>

namespace corvane {

// A cheap, copyable flag that a job's owner raises to ask the job's steps to stop. Steps
// poll it between units of work and while they wait on children or downloads.
class CancelToken {
public:
    CancelToken() : m_flag(std::make_shared<std::atomic_bool>(false)) {}
    void cancel() const { m_flag->store(true); }
    bool isCancelled() const { return m_flag->load(); }

private:
    std::shared_ptr<std::atomic_bool> m_flag;
};

} // namespace corvane
