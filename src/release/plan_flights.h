// One plan per project at a time: a request for the plan of a project whose plan is being
// computed waits for that computation and shares its answer, instead of starting git processes
// of its own. Projects are told apart by their repository's top folder (or, outside any
// repository, the folder's canonical path), so a subfolder shares with the project itself.
// A request that comes after a computation has ended starts a new one.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "release/records.h"

namespace release {

class PlanFlights {
public:
    using Compute = std::function<base::Result<ReleaseShipPlan>(const std::string& root)>;
    explicit PlanFlights(Compute compute);

    // The plan of `root`, computed here or by the request already computing it.
    base::Result<ReleaseShipPlan> plan(const std::string& root);

    // Computations started so far, and requests now waiting for one (for tests and benchmarks).
    size_t started() const;
    size_t waiting() const;

private:
    struct Flight {
        bool done = false;
        size_t waiters = 0;
        std::optional<base::Result<ReleaseShipPlan>> answer;
    };
    Compute m_compute;
    mutable std::mutex m_mutex;
    std::condition_variable m_landed;
    std::map<std::string, std::shared_ptr<Flight>> m_flights;
    size_t m_started = 0;
};

// The key that two requests for the same project share.
std::string plan_key(const std::string& root);

}  // namespace release
