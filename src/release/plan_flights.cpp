/*
 * Merges requests that overlap for the same project into one computation. The first request for a
 * key puts a flight in the map and runs the compute function with the mutex released; later ones
 * find that flight and sleep until it is done. The answer, the done flag and the removal from the
 * map happen under one lock, and the wake-up follows.
 */
#include "release/plan_flights.h"

#include "release/files.h"
#include "release/git.h"

namespace release {

std::string plan_key(const std::string& root) {
    if (auto context = git_context(root)) return context->root;
    return canonical_path(root).value_or(root);
}

PlanFlights::PlanFlights(Compute compute) : m_compute(std::move(compute)) {}

size_t PlanFlights::started() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

size_t PlanFlights::waiting() const {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const auto& [key, flight] : m_flights) n += flight->waiters;
    return n;
}

base::Result<ReleaseShipPlan> PlanFlights::plan(const std::string& root) {
    const std::string key = plan_key(root);
    std::shared_ptr<Flight> flight;
    {
        std::unique_lock lock(m_mutex);
        auto [it, fresh] = m_flights.try_emplace(key);
        if (!fresh) {
            flight = it->second;
            ++flight->waiters;
            // The condition variable is shared by the flights of all projects, so a landing
            // elsewhere also wakes this thread; the predicate sends it back to sleep.
            m_landed.wait(lock, [&] { return flight->done; });
            --flight->waiters;
            return *flight->answer;
        }
        it->second = flight = std::make_shared<Flight>();
        ++m_started;
    }
    // Whatever happens, the flight lands: a waiter must never wait for an answer that cannot come.
    std::optional<base::Result<ReleaseShipPlan>> answer;
    try {
        answer.emplace(m_compute(root));
    } catch (const std::exception& e) {
        answer.emplace(base::error(std::string("release plan failed: ") + e.what()));
    } catch (...) {
        answer.emplace(base::error("release plan failed"));
    }
    {
        std::lock_guard lock(m_mutex);
        flight->answer = *answer;
        flight->done = true;
        // Waiters keep the flight alive through their own shared pointers, so erasing it here only
        // makes the next request start afresh.
        m_flights.erase(key);
    }
    m_landed.notify_all();
    return std::move(*answer);
}

}  // namespace release
