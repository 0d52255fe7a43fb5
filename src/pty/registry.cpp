#include "pty/registry.h"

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

void PtyRegistry::kill_all() {
    std::map<uint32_t, PtySessionPtr> taken;
    {
        std::lock_guard lock(m_map->mutex);
        taken.swap(m_map->sessions);
    }
    // Signals and waits happen with the map unlocked, so reader threads can finish meanwhile.
    for (auto& [id, session] : taken) terminate(*session);
}

}  // namespace pty
