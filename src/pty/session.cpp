/*
 * Carries out input, resizing and reaping for one terminal. Input goes straight to the writer
 * descriptor while nothing is queued; the remainder goes to a pending buffer that a single helper
 * thread empties. The master side, the writer and the child have separate locks, so a slow wait
 * for the child does not hold up input.
 */
#include "pty/registry.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/os_error.h"
#include "pty/internal.h"

namespace pty {
namespace {

// Writes what the terminal takes without waiting; the count written, or the OS error.
base::Result<size_t> write_available(int fd, std::string_view data) {
    size_t done = 0;
    // Relies on a non-blocking descriptor: a full terminal then ends the loop with EAGAIN. If 4 of
    // 10 bytes fit, the answer is 4 and the caller keeps the other 6.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n == 0 || errno == EAGAIN) {
            break;
        } else {
            return base::os_error();
        }
    }
    return done;
}

}  // namespace

PtySession::PtySession(std::string shell_name, pid_t shell_pid, base::UniqueFd master,
                       base::UniqueFd writer, ChildProcess child)
    : m_shell_name(std::move(shell_name)),
      m_shell_pid(shell_pid),
      m_master(std::move(master)),
      m_writer(std::move(writer)),
      m_child(std::move(child)) {}

int PtySession::master_fd() const {
    std::lock_guard lock(m_master_mutex);
    return m_master.get();
}

pid_t PtySession::foreground_group() const {
    std::lock_guard lock(m_master_mutex);
    return m_master ? ::tcgetpgrp(m_master.get()) : -1;
}

base::Status set_window_size(int fd, TermSize size) {
    // Zeroed first, so the pixel sizes, which are not known here, are passed as 0.
    winsize cells{};
    cells.ws_row = size.rows;
    cells.ws_col = size.cols;
    if (::ioctl(fd, TIOCSWINSZ, &cells) != 0) return base::os_error();
    return {};
}

base::Status PtySession::resize(TermSize size) {
    std::lock_guard lock(m_master_mutex);
    return set_window_size(m_master.get(), size);
}

base::Status PtySession::write(std::string_view data) {
    std::lock_guard lock(m_writer_mutex);
    if (m_pending.empty()) {
        TRY(size_t written, write_available(m_writer.get(), data));
        data.remove_prefix(written);
        if (data.empty()) return {};
    }
    // Later input must wait behind what is queued, so keystrokes keep their order.
    m_pending.append(data);
    // A running helper reads the buffer afresh on each round, so it picks up the text just
    // appended.
    if (m_draining) return {};
    try {
        // The helper holds its own reference, so the session outlives it. This requires that the
        // session is already owned by a shared pointer.
        std::thread([self = shared_from_this()] { self->drain_pending(); }).detach();
    } catch (const std::system_error& e) {
        m_pending.clear();
        return base::error(std::string("cannot start the terminal input thread: ") + e.what());
    }
    // Still under the writer lock, which the helper needs before it can clear the flag, so the two
    // cannot happen in the wrong order.
    m_draining = true;
    return {};
}

void PtySession::drain_pending() {
    for (;;) {
        // Waits without the lock, so new input can be appended meanwhile; after one second it
        // tries again regardless.
        pollfd p{m_writer.get(), POLLOUT, 0};
        ::poll(&p, 1, 1000);
        std::lock_guard lock(m_writer_mutex);
        auto written = write_available(m_writer.get(), m_pending);
        // A terminal whose shell has gone takes nothing more: drop what is left.
        if (!written || (p.revents & (POLLHUP | POLLERR))) {
            m_pending.clear();
        } else {
            m_pending.erase(0, *written);
        }
        // The emptiness test and the flag change share one lock: a later write sees the flag
        // cleared and starts a new helper, so no input is stranded.
        if (m_pending.empty()) {
            m_draining = false;
            return;
        }
    }
}

void PtySession::kill_and_reap() {
    // Held through the wait. A second call then finds the child already reaped and does nothing.
    std::lock_guard lock(m_child_mutex);
    m_child.kill_and_wait();
}

void PtySession::reap_unless_busy() {
    // Never queues behind a termination. With the lock won, this sends no signal and blocks until
    // the shell exits by itself.
    std::unique_lock lock(m_child_mutex, std::try_to_lock);
    if (lock.owns_lock()) m_child.wait();
}

}  // namespace pty
