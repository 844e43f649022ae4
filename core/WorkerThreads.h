#pragma once

namespace corvane {

// Every worker thread the application starts is counted here, so that the process can wait for
// them before it ends: a worker still running while `main` returns would use objects that the
// exit is destroying (settings tables, Qt's statics) and crash or hang the process at exit. This
// happens when a command ends while a page model's background task (an automatic signing
// download, a structure check) is still at work.
class WorkerThreads {
public:
    // Held by a worker for as long as its work runs.
    class Guard {
    public:
        Guard();
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };

    // Blocks until no worker runs, or `timeoutMs` has passed (negative: no limit); true when none
    // runs. Called on the interface thread, it keeps delivering that thread's events meanwhile,
    // since a worker may be waiting for an answer from it.
    static bool waitForAll(int timeoutMs = -1);

    // The end of `main`: waits up to `timeoutMs` for the workers, then leaves with `status`
    // without running static destructors if one still runs (a download the user no longer
    // waits for must not hold the exit up, nor crash it).
    static int finish(int status, int timeoutMs);
    static int running();
};

} // namespace corvane
