// The table of release runs: the live copy of every run this process started or resumed, keyed
// by run id, behind one mutex. The command handlers and every run's thread share it; a copy of
// `ReleaseRunRegistry` is a handle to the same table, so a run thread keeps it alive by holding
// one. Entries are never removed.
//
// The table lock guards in-memory changes only, so the main thread's status query never waits
// for a disk write: a run changes its entry under the lock and writes the record file from a
// copy afterwards, on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "base/result.h"
#include "release/run_record.h"
#include "release/runs/settings.h"

namespace release {

using RunTable = std::unordered_map<std::string, ReleaseRunStatus>;

inline constexpr const char* kRunLockError = "release-run-lock";

class ReleaseRunRegistry {
public:
    // Settings (tool search, install place) are read from the environment at each use.
    ReleaseRunRegistry();
    // Fixed settings: tests and benchmarks give their own shell, PATH and install prefix.
    explicit ReleaseRunRegistry(RunSettings settings);

    // Calls `f(table)` with the lock held and answers what it returns. A mutex cannot be
    // poisoned here as a lock can be elsewhere, so the same guarantee is built: when `f` ends by
    // an exception the table may be half changed, and from then on every call answers
    // "release-run-lock" without running `f`.
    template <class F>
    auto locked(F&& f) const -> base::Result<std::invoke_result_t<F, RunTable&>>;

    // Held by the start and resume commands across their busy test, run-id choice, first record
    // write and insertion, and by the stale-run repair, so that none of them ever sees a run
    // half registered; the table lock itself is taken inside it, only for short looks.
    std::unique_lock<std::mutex> start_guard() const;

    RunSettings settings() const;

    // Starts a run's thread, detached; the count of live run threads lets tests and benchmarks
    // wait until every run has ended. Fails with the OS text when no thread can be made.
    base::Status spawn(std::function<void()> body) const;
    bool wait_idle(std::chrono::milliseconds limit) const;

private:
    struct Shared {
        mutable std::mutex mutex;
        RunTable table;
        bool poisoned = false;
        std::mutex start;
        std::optional<RunSettings> settings;
        std::mutex threads_mutex;
        std::condition_variable threads_done;
        size_t threads = 0;
    };
    struct PoisonOnThrow {
        bool& poisoned;
        int exceptions = std::uncaught_exceptions();
        ~PoisonOnThrow() {
            if (std::uncaught_exceptions() > exceptions) poisoned = true;
        }
    };
    std::shared_ptr<Shared> m_shared;
};

template <class F>
auto ReleaseRunRegistry::locked(F&& f) const -> base::Result<std::invoke_result_t<F, RunTable&>> {
    using R = std::invoke_result_t<F, RunTable&>;
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->poisoned) return base::error(kRunLockError);
    PoisonOnThrow guard{m_shared->poisoned};
    if constexpr (std::is_void_v<R>) {
        f(m_shared->table);
        return {};
    } else {
        return base::Result<R>(f(m_shared->table));
    }
}

}  // namespace release
