// The shell's child process: signalled by pid only while it is unreaped (so a recycled pid is
// never hit), reaped by its own pid only, and killed and reaped on destruction if nobody did.
#pragma once

#include <sys/types.h>

#include <utility>

namespace pty {

class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    ChildProcess(ChildProcess&& o) noexcept : m_pid(std::exchange(o.m_pid, -1)) {}
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { kill_and_wait(); }

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }

    // SIGKILL to the child itself; nothing once it has been reaped.
    void kill() const;
    // Waits for the child to end and reaps it.
    void wait();
    void kill_and_wait() {
        kill();
        wait();
    }

private:
    pid_t m_pid = -1;
};

}  // namespace pty
