// Runs a clean-up on scope exit unless disarmed (temp files of a failed write, half-made folders).
#pragma once

#include <utility>

namespace base {

template <class F>
class ScopeGuard {
public:
    explicit ScopeGuard(F f) : m_f(std::move(f)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard() {
        if (m_armed) m_f();
    }
    void disarm() { m_armed = false; }

private:
    F m_f;
    bool m_armed = true;
};

}  // namespace base
