/*
 * Acts on a terminal by id and decides whether its shell is idle. Operations look the session up
 * first and hold a shared reference, so a kill at the same moment cannot free it under them. The
 * busy test and the termination share one rule: the foreground group is not the shell's, or the
 * shell's process name has changed. Termination sleeps between signals, so the kill by id passes
 * it to the registry's reaper.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/procfs.h"
#include "pty/pty.h"
#include "base/utf8.h"

namespace pty {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kMinCols = 20;
constexpr uint16_t kMinRows = 2;
// The kernel keeps 15 bytes of a process name.
constexpr size_t kNameCompareLimit = 15;

// Folds ASCII letters only; the bytes of multi-byte UTF-8 characters pass unchanged and must match
// exactly.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

base::Status write(const PtyRegistry& registry, uint32_t id, std::string_view data) {
    TRY(PtySessionPtr session, get(registry, id));
    return session->write(data);
}

base::Status resize(const PtyRegistry& registry, uint32_t id, TermSize size) {
    if (size.cols < kMinCols || size.rows < kMinRows) return {};
    TRY(PtySessionPtr session, get(registry, id));
    return session->resize(size);
}

base::Result<bool> busy(const PtyRegistry& registry, uint32_t id) {
    TRY(PtySessionPtr session, get(registry, id));
    return foreground(*session).busy;
}

base::Status kill(PtyRegistry& registry, uint32_t id) {
    // Removal decides the winner: of two kills of one id, only the first gets the session.
    PtySessionPtr session = registry.remove(id);
    if (!session) return base::error(unknown_pty(id));
    registry.end(std::move(session));
    return {};
}

Foreground foreground(const PtySession& session) {
    int fd = session.master_fd();
    if (fd < 0) return {};
    pid_t group = ::tcgetpgrp(fd);
    pid_t shell = session.shell_pid();
    // With no usable group or shell pid there is nothing to compare, so the terminal counts as
    // idle.
    if (shell < 1 || group < 1) return {group, false};
    // A job of its own holds the terminal, or the shell exec'd another program in its place.
    return {group, group != shell || shell_replaced(shell, session.shell_name())};
}

bool process_name_differs(std::string_view process_name, std::string_view shell_name) {
    std::string name = base::lossy_utf8(process_name);
    // Only the shared length counts: "zsh-beta" against "zsh" compares three bytes and matches,
    // while "vim" against "zsh" differs at once. Zero means that either name is empty.
    size_t n = std::min(name.size(), shell_name.size());
    if (n == 0) return true;
    n = std::min(n, kNameCompareLimit);
    for (size_t i = 0; i < n; ++i)
        if (fold(name[i]) != fold(shell_name[i])) return true;
    return false;
}

bool shell_replaced(pid_t pid, std::string_view shell_name) {
    auto name = procfs::comm(pid);
    // A name that cannot be read, as for a process already gone, is no proof of a replacement.
    if (!name || name->empty()) return false;
    return process_name_differs(*name, shell_name);
}

void terminate(PtySession& session) {
    pid_t group = session.foreground_group();
    pid_t shell = session.shell_pid();
    // An idle shell skips this step and its 120 ms. A shell that exec'd another program goes
    // through both steps, 180 ms in all.
    if (group > 0 && (group != shell || shell_replaced(group, session.shell_name()))) {
        ::killpg(group, SIGHUP);
        ::killpg(group, SIGTERM);
        std::this_thread::sleep_for(120ms);
        ::killpg(group, SIGKILL);
    }
    // The guard matters: killpg with group 0 would signal the application's own process group.
    if (shell > 0) {
        ::killpg(shell, SIGHUP);
        std::this_thread::sleep_for(60ms);
        ::killpg(shell, SIGKILL);
    }
    session.kill_and_reap();
}

}  // namespace pty
