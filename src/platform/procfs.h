// Process inspection through the proc file system: a process's short name, its command line and
// the files it has open. Every reader answers none when the process does not exist or cannot be
// read; nothing here fails loudly. `root` names the proc tree, so tests can point the readers at
// a fake one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace procfs {

inline constexpr std::string_view kRoot = "/proc";

// The short name the kernel keeps for a process ("comm": at most 15 bytes, possibly cut inside a
// multi-byte character), without the trailing line feed. The bytes are given as they are.
std::optional<std::string> comm(pid_t pid, std::string_view root = kRoot);

// The process's argument vector (NUL-separated in "cmdline"); empty for a kernel thread or a
// zombie.
std::optional<std::vector<std::string>> cmdline(pid_t pid, std::string_view root = kRoot);

// The targets of the process's open descriptors (readlink of "fd/*"), in descriptor order;
// descriptors that close while they are listed are skipped.
std::optional<std::vector<std::string>> open_files(pid_t pid, std::string_view root = kRoot);

// Hands `visit` the target of each open descriptor in the order the kernel lists them (ascending
// numbers in the real tree), at most `limit` of them, and stops early when `visit` answers false.
// Lets a caller looking for one file in a process with thousands open stop at the first match.
// False when the descriptor list cannot be read.
bool visit_open_files(pid_t pid, size_t limit, const std::function<bool(std::string_view)>& visit,
                      std::string_view root = kRoot);

// What "stat" tells of a process: its parent, its process group, and when it started.
struct ProcessStat {
    pid_t parent = -1;
    pid_t group = -1;
    std::chrono::system_clock::time_point started;
};
// None when the process does not exist, its "stat" is malformed, or the boot time is unknown.
std::optional<ProcessStat> stat(pid_t pid, std::string_view root = kRoot);

// The ids of the processes in the tree, ascending; empty when it cannot be listed.
std::vector<pid_t> pids(std::string_view root = kRoot);

// The processes of one process group, ascending by id, at most `limit` of them.
std::vector<pid_t> group_members(pid_t group, size_t limit, std::string_view root = kRoot);

// The process's working folder as the kernel names it (readlink of "cwd").
std::optional<std::string> cwd(pid_t pid, std::string_view root = kRoot);

}  // namespace procfs
