/*
 * Holds the live sessions and runs their termination away from the map. The map's lock covers only
 * lookups and moves; a session is taken out first and terminated after the lock is released. The
 * reaper counts the work handed to it, so shutting down can end what is still registered and then
 * wait for what was handed over earlier.
 */
#include "pty/registry.h"

#include <system_error>
#include <thread>
#include <vector>

#include "pty/pty.h"

namespace pty {

std::string unknown_pty(uint32_t id) { return "unknown pty " + std::to_string(id); }

PtySessionPtr remove_from(SessionMap& map, uint32_t id) {
    std::lock_guard lock(map.mutex);
    auto it = map.sessions.find(id);
    if (it == map.sessions.end()) return nullptr;
    PtySessionPtr session = std::move(it->second);
    map.sessions.erase(it);
    return session;
}

base::Result<PtySessionPtr> get(const PtyRegistry& registry, uint32_t id) {
    SessionMap& map = *registry.map();
    std::lock_guard lock(map.mutex);
    auto it = map.sessions.find(id);
    if (it == map.sessions.end()) return base::error(unknown_pty(id));
    // The copied pointer keeps the session alive even if it is removed from the map right after.
    return it->second;
}

PtyRegistry::~PtyRegistry() { kill_all(); }

void PtyRegistry::insert(uint32_t id, PtySessionPtr session) {
    std::lock_guard lock(m_map->mutex);
    m_map->sessions.insert_or_assign(id, std::move(session));
}

PtySessionPtr PtyRegistry::remove(uint32_t id) { return remove_from(*m_map, id); }

size_t PtyRegistry::size() const {
    std::lock_guard lock(m_map->mutex);
    return m_map->sessions.size();
}

std::map<uint32_t, PtySessionPtr> PtyRegistry::take_all() {
    std::map<uint32_t, PtySessionPtr> taken;
    std::lock_guard lock(m_map->mutex);
    taken.swap(m_map->sessions);
    return taken;
}

// Works through the sessions in turn on the calling thread, so the sleeps add up: three terminals
// with foreground jobs take at least 3 x 180 = 540 ms.
void PtyRegistry::kill_all() {
    // Signals and waits happen with the map unlocked, so reader threads can finish meanwhile.
    for (auto& [id, session] : take_all()) terminate(*session);
    m_reaper.wait();
}

size_t PtyRegistry::end_all() {
    auto taken = take_all();
    size_t n = taken.size();
    // One after the other, as at quit: a shell's jobs get its hang-up before it is killed.
    if (n > 0)
        m_reaper.run([taken = std::move(taken)] {
            for (const auto& [id, session] : taken) terminate(*session);
        });
    return n;
}

Reaper::Reaper(Executor run) : m_run(std::move(run)) {}

void Reaper::end(PtySessionPtr session) {
    run([session = std::move(session)] { terminate(*session); });
}

void Reaper::run(std::function<void()> work) {
    {
        std::lock_guard lock(m_state->mutex);
        // Counted before the hand-over; otherwise a wait called straight afterwards could see zero
        // and return too early.
        ++m_state->running;
    }
    // The task shares ownership of the state, so a detached thread can still finish its count if
    // the reaper is gone.
    auto task = [state = m_state, work = std::move(work)] {
        work();
        std::lock_guard lock(state->mutex);
        if (--state->running == 0) state->idle.notify_all();
    };
    if (m_run) {
        m_run(std::move(task));
        return;
    }
    try {
        // The thread gets a copy of the task, which leaves the original for the fallback below.
        std::thread(task).detach();
    } catch (const std::system_error&) {
        task();  // no thread to spare: end it here rather than leave it running
    }
}

void Reaper::wait() {
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait(lock, [&] { return m_state->running == 0; });
}

}  // namespace pty
