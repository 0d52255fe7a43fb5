/*
 * Turns the text files and links of a proc tree into plain values. Text goes through read_whole
 * and is then cut up by the reader that asked for it, while descriptor links go through
 * for_each_fd, which feeds a callback. A start time needs two sources, the process's own "stat"
 * and boot_time, because the kernel counts it from boot. group_members builds on pids and stat. No
 * state is kept between calls, so two answers about one process may describe different moments.
 */
#include "platform/procfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstdlib>
#include <ctime>

#include "base/unique_fd.h"

namespace procfs {
namespace {

// Long enough for any argument vector the kernel accepts on this machine.
constexpr size_t kReadLimit = 8u << 20;

std::string entry(pid_t pid, std::string_view root, std::string_view name) {
    return std::string(root) + "/" + std::to_string(pid) + "/" + std::string(name);
}

// Proc files report a size of 0, so they are read until their end, up to a limit.
std::optional<std::string> read_whole(const std::string& path) {
    // An empty result means a failed open or read; a file that opens but holds nothing gives an
    // empty string instead, and callers rely on the difference.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    std::string out;
    char buf[4096];
    while (out.size() < kReadLimit) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        // A read interrupted by a signal is repeated, so this test must come before the general
        // failure test, which throws away what was gathered.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Reads the links of the "fd" folder through its descriptor (no path built per entry) and hands
// each to `take` with its number, until `take` answers false.
bool for_each_fd(pid_t pid, std::string_view root,
                 const std::function<bool(long, std::string_view)>& take) {
    if (pid <= 0) return false;
    std::string dir_path = entry(pid, root, "fd");
    int dir_fd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    // On success the stream owns dir_fd, and closedir closes it too; only the failure branch may
    // close it by hand.
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return false;
    }
    // One buffer serves every entry, so the view given to `take` holds only during that call and
    // whatever must outlive it has to be copied.
    char target[PATH_MAX];
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long number = std::strtol(e->d_name, &end, 10);
        // Skips "." and "..", and any other name that is not a number to its last character.
        if (end == e->d_name || *end != '\0') continue;
        // readlinkat writes no terminating NUL, so the length comes from its result. A failure
        // here skips one descriptor rather than ending the listing.
        ssize_t n = ::readlinkat(dir_fd, e->d_name, target, sizeof target);
        if (n < 0) continue;
        if (!take(number, std::string_view(target, static_cast<size_t>(n)))) break;
    }
    ::closedir(dir);
    return true;
}

// Accepts decimal digits only, which is how pids tells process folders from the other names in the
// tree. Ten characters at most keep the sum well inside 64 bits, so the range can be checked after
// the loop: "9999999999" is computed correctly and then refused as too large for pid_t.
std::optional<pid_t> parse_pid(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(value);
}

// The wall-clock time of boot. The real tree's "btime" is cut to whole seconds, so there the two
// clocks give it exactly; another tree (a test's) is taken at its word.
std::optional<std::chrono::system_clock::time_point> boot_time(std::string_view root) {
    using namespace std::chrono;
    // The root is compared as text, so "/proc/" would take the "stat" branch below.
    if (root == kRoot) {
        timespec real{}, boot{};
        if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
            return std::nullopt;
        // The nanosecond difference may be negative and the sum still comes out right: 100 s 200
        // ns less 40 s 500 ns is 60 s minus 300 ns.
        auto since_epoch = seconds(real.tv_sec - boot.tv_sec) + nanoseconds(real.tv_nsec - boot.tv_nsec);
        return system_clock::time_point(duration_cast<system_clock::duration>(since_epoch));
    }
    auto text = read_whole(std::string(root) + "/stat");
    if (!text) return std::nullopt;
    size_t at = text->starts_with("btime ") ? 0 : text->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    // A match past the start sits on the line feed, so one step brings `at` to the "b"; the 6
    // added below then skips "btime " in both cases.
    if (at > 0) ++at;
    char* end = nullptr;
    long long value = std::strtoll(text->c_str() + at + 6, &end, 10);
    if (end == text->c_str() + at + 6 || value < 0) return std::nullopt;
    return system_clock::time_point(seconds(value));
}

}  // namespace

std::optional<std::string> comm(pid_t pid, std::string_view root) {
    if (pid <= 0) return std::nullopt;
    auto text = read_whole(entry(pid, root, "comm"));
    // Takes off one line feed only, so a name that itself ends in one keeps it.
    if (text && !text->empty() && text->back() == '\n') text->pop_back();
    return text;
}

std::optional<std::vector<std::string>> cmdline(pid_t pid, std::string_view root) {
    if (pid <= 0) return std::nullopt;
    auto text = read_whole(entry(pid, root, "cmdline"));
    if (!text) return std::nullopt;
    std::vector<std::string> args;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\0', start);
        // Text without a final NUL still yields its last argument. Empty arguments are kept, and a
        // closing NUL adds none: "a\0\0b\0" gives "a", "" and "b".
        if (end == std::string::npos) end = text->size();
        args.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::optional<std::vector<std::string>> open_files(pid_t pid, std::string_view root) {
    std::vector<std::pair<long, std::string>> found;
    bool listed = for_each_fd(pid, root, [&](long number, std::string_view target) {
        found.emplace_back(number, std::string(target));
        return true;
    });
    if (!listed) return std::nullopt;
    // Sorts by number, not by text, so descriptor 2 comes before 10.
    std::sort(found.begin(), found.end());
    std::vector<std::string> targets;
    for (auto& f : found) targets.push_back(std::move(f.second));
    return targets;
}

bool visit_open_files(pid_t pid, size_t limit, const std::function<bool(std::string_view)>& visit,
                      std::string_view root) {
    size_t seen = 0;
    return for_each_fd(pid, root, [&](long, std::string_view target) {
        // The count is tested before the visit: with a limit of 2 the third link ends the walk
        // unseen, and a limit of 0 visits nothing. Stopping early still returns true, so the
        // caller must record a match itself.
        if (seen++ >= limit) return false;
        return visit(target);
    });
}

std::optional<ProcessStat> stat(pid_t pid, std::string_view root) {
    if (pid <= 0) return std::nullopt;
    auto text = read_whole(entry(pid, root, "stat"));
    if (!text) return std::nullopt;
    // The name in parentheses may hold spaces and parentheses of its own: the fields start after
    // the last ')'. Then: state, parent, group, ... and the start time as the 20th.
    size_t close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(*text).substr(close + 1);
    while (!rest.empty() && fields.size() < 20) {
        size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        // The views point into `text`, which must stay alive and unchanged while `fields` is used.
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    if (fields.size() < 20) return std::nullopt;
    // The whole field must be a number; strtoll alone would accept "12x" as 12.
    auto number = [](std::string_view field) -> std::optional<long long> {
        char* end = nullptr;
        std::string copy(field);
        long long value = std::strtoll(copy.c_str(), &end, 10);
        if (end != copy.c_str() + copy.size()) return std::nullopt;
        return value;
    };
    // Counted from the state at index 0, the parent is 1, the group 2 and the start time 19.
    auto parent = number(fields[1]), group = number(fields[2]), ticks = number(fields[19]);
    auto boot = boot_time(root);
    long per_second = ::sysconf(_SC_CLK_TCK);
    if (!parent || !group || !ticks || *ticks < 0 || !boot || per_second <= 0) return std::nullopt;
    using namespace std::chrono;
    // Ticks become seconds after boot: 12345 ticks at 100 per second are 123.45 s. Dividing as
    // doubles keeps the fraction.
    auto since_boot = duration_cast<system_clock::duration>(duration<double>(double(*ticks) / double(per_second)));
    return ProcessStat{static_cast<pid_t>(*parent), static_cast<pid_t>(*group), *boot + since_boot};
}

std::vector<pid_t> pids(std::string_view root) {
    std::vector<pid_t> found;
    DIR* dir = ::opendir(std::string(root).c_str());
    if (!dir) return found;
    while (dirent* e = ::readdir(dir))
        if (auto pid = parse_pid(e->d_name)) found.push_back(*pid);
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<pid_t> group_members(pid_t group, size_t limit, std::string_view root) {
    std::vector<pid_t> members;
    if (group <= 0) return members;
    for (pid_t pid : pids(root)) {
        // pids is ascending, so a full list holds the lowest ids, and no further "stat" is read
        // once the limit is reached.
        if (members.size() >= limit) break;
        auto st = stat(pid, root);
        // A process that ended after it was listed has no "stat" and is passed over.
        if (st && st->group == group) members.push_back(pid);
    }
    return members;
}

std::optional<std::string> cwd(pid_t pid, std::string_view root) {
    if (pid <= 0) return std::nullopt;
    char target[PATH_MAX];
    ssize_t n = ::readlink(entry(pid, root, "cwd").c_str(), target, sizeof target);
    if (n < 0) return std::nullopt;
    return std::string(target, static_cast<size_t>(n));
}

}  // namespace procfs
