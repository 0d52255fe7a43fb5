#include "pty/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace pty {

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        kill_and_wait();
        m_pid = std::exchange(o.m_pid, -1);
    }
    return *this;
}

void ChildProcess::kill() const {
    if (m_pid > 0) ::kill(m_pid, SIGKILL);
}

void ChildProcess::wait() {
    if (m_pid <= 0) return;
    int status = 0;
    // Only this child's own pid: other units' children are theirs to reap.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

}  // namespace pty
