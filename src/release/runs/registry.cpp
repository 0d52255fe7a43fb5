#include "release/runs/registry.h"

#include <system_error>
#include <thread>

#include "base/os_error.h"

namespace release {

ReleaseRunRegistry::ReleaseRunRegistry() : m_shared(std::make_shared<Shared>()) {}

ReleaseRunRegistry::ReleaseRunRegistry(RunSettings settings) : ReleaseRunRegistry() {
    m_shared->settings = std::move(settings);
}

std::unique_lock<std::mutex> ReleaseRunRegistry::start_guard() const {
    return std::unique_lock(m_shared->start);
}

RunSettings ReleaseRunRegistry::settings() const {
    return m_shared->settings ? *m_shared->settings : run_settings_from_environment();
}

base::Status ReleaseRunRegistry::spawn(std::function<void()> body) const {
    std::shared_ptr<Shared> shared = m_shared;
    {
        std::lock_guard lock(shared->threads_mutex);
        ++shared->threads;
    }
    auto done = [shared] {
        std::lock_guard lock(shared->threads_mutex);
        --shared->threads;
        shared->threads_done.notify_all();
    };
    try {
        std::thread([body = std::move(body), done] {
            // Nothing may leave a detached thread by an exception: that would end the process.
            try {
                body();
            } catch (...) {
                // A run's body closes its run on any std::exception itself (`launch`); what still
                // comes here carries no text to put in a record.
            }
            done();
        }).detach();
    } catch (const std::system_error& e) {
        done();
        return base::os_error(e.code().value());
    }
    return {};
}

bool ReleaseRunRegistry::wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_shared->threads_mutex);
    return m_shared->threads_done.wait_for(lock, limit, [&] { return m_shared->threads == 0; });
}

}  // namespace release
