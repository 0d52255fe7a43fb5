// session_save of a 30 MiB session over stored files of the same size, against the least any
// such save does: writing the same bytes twice (the two stored files) with fsync, in alternating
// pairs. Peak memory is measured in a fresh process doing one save.
//
// Usage: bench_session [folder]   (default: a new folder under the temporary folder)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/pairs.h"
#include "state/payload.h"
#include "state/store.h"

namespace {

constexpr size_t kTarget = 30u << 20;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_session: %s\n", what.c_str());
    std::exit(1);
}

// Terminal scroll-back: prompts, coloured listings and carriage returns, so the JSON text
// carries escapes the way a real history does.
std::string history(int seed) {
    std::string out;
    for (int line = 0; out.size() < state::kMaxHistoryBytes; ++line) {
        out += "\x1b[1;32muser@host\x1b[0m:\x1b[34m~/project\x1b[0m$ cargo test -- case_" +
               std::to_string(seed * 1000 + line) + "\r\n   Compiling kivo v0.10.4 (/home/user/project) "
               "\"quoted\" and tab\there\r\n";
    }
    out.resize(state::kMaxHistoryBytes);
    return out;
}

// Code-like draft text of about `bytes` bytes.
std::string draft(size_t bytes) {
    std::string out;
    out.reserve(bytes + 128);
    while (out.size() < bytes) out += "    let value = compute(\"key\", 42); // přepočet hodnoty\n";
    out.resize(bytes);
    return out;
}

state::StoredState session(uint64_t saved_at, size_t draft_bytes) {
    state::StoredState s;
    s.saved_at = saved_at;
    s.projects = {"/home/user/project", "/home/user/other"};
    s.active_project = s.projects[0];
    for (int i = 0; i < 64; ++i)
        s.sessions.push_back({.project_root = s.projects[i % 2], .name = "Terminal " + std::to_string(i + 1),
                              .cwd = s.projects[i % 2], .agent = "claude",
                              .agent_session_id = "123e4567-e89b-12d3-a456-4266141740" + std::to_string(10 + i),
                              .history = history(i), .active = i < 2});
    for (int i = 0; i < 8; ++i)
        s.tabs.push_back({.path = "/home/user/project/src/file" + std::to_string(i) + ".rs",
                          .draft = draft(draft_bytes)});
    s.active_tab = s.tabs[0].path;
    s.layout = {.sidebar_width = 280.5, .term_height = 320, .term_visible = true, .editor_collapsed = false};
    return s;
}

size_t text_size(const state::StoredState& s) {
    auto text = state::canonical_text(s);
    if (!text) fail(text.error());
    return text->size();
}

// A payload of 30 MiB: the drafts sized so that, escapes included, the text reaches the target.
std::string payload(uint64_t saved_at) {
    size_t small = text_size(session(saved_at, 1000)), large = text_size(session(saved_at, 1001000));
    double per_byte = (large - small) / 1e6;
    size_t draft_bytes = 1000 + static_cast<size_t>((kTarget - small) / per_byte);
    auto text = state::canonical_text(session(saved_at, draft_bytes));
    if (!text) fail(text.error());
    return std::move(*text);
}

void write_fsync(const std::string& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("open " + path);
    for (size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) fail("write");
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) fail("fsync");
    ::close(fd);
}

void save(const state::StatePaths& paths, const std::string& data) {
    auto done = state::save_session_to_paths(paths, data);
    if (!done) fail(done.error());
}

// The peak resident size of this process image in KiB (VmHWM: unlike the rusage maximum it is
// not carried over from the image before exec).
long max_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    fail("no VmHWM in /proc/self/status");
}

}  // namespace

// The probe: reads the payload into a string of its exact size, then saves it once.
int memory_probe(const std::string& dir) {
    auto paths = state::state_paths(dir);
    if (!paths) fail(paths.error());
    std::string data;
    {
        std::ifstream in(dir + "/probe-payload.json", std::ios::binary);
        data.resize(std::filesystem::file_size(dir + "/probe-payload.json"));
        in.read(data.data(), static_cast<std::streamsize>(data.size()));
    }
    long before = max_rss_kib();
    save(*paths, data);
    long after = max_rss_kib();
    double ratio = after * 1024.0 / data.size();
    std::printf("state session_save 30MiB peak RSS: %.2fx the payload (%.1f MiB peak, %.1f MiB holding the "
                "payload before the save; goal <= 6.00x) %s\n",
                ratio, after / 1024.0, before / 1024.0, ratio <= 6 ? "met" : "MISSED");
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--memory-probe") return memory_probe(argv[2]);
    std::string dir;
    bool own_dir = argc < 2;
    if (own_dir) {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/kivo-bench-session-XXXXXX";
        if (!::mkdtemp(pattern.data())) fail("mkdtemp");
        dir = pattern;
    } else {
        dir = argv[1];
    }
    auto paths = state::state_paths(dir);
    if (!paths) fail(paths.error());

    std::vector<std::string> payloads = {payload(1), payload(2)};
    const std::string& first = payloads[0];
    // Stored files of the same size and kind: every save rotates a meaningful session.
    save(*paths, payloads[1]);
    save(*paths, payloads[0]);

    // Peak memory of one save in a fresh process that holds nothing but the payload.
    const std::string probe_payload = dir + "/probe-payload.json";
    write_fsync(probe_payload, payload(3));
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    pid_t probe = ::fork();
    if (probe == 0) {
        ::execl(self.c_str(), self.c_str(), "--memory-probe", dir.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    if (probe < 0 || ::waitpid(probe, &status, 0) != probe || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the memory probe failed");

    const std::string copy_a = dir + "/copy-a.json", copy_b = dir + "/copy-b.json";
    // Each pair writes one of the two payloads, in turn, so that every save replaces a session
    // with a different one.
    const std::string* data = &payloads[0];
    bench::Pairs p = bench::time_pairs(
        9,
        [&] {
            write_fsync(copy_a, *data);
            write_fsync(copy_b, *data);
        },
        [&] { save(*paths, *data); },
        {.warmups = 0, .before = [&](int i) { data = &payloads[i % 2]; }});
    char mib[32];
    std::snprintf(mib, sizeof mib, "%.1f", first.size() / 1048576.0);
    bench::report({.what = "state session_save 30MiB over 30MiB stored",
                   .reference = std::string("two fsync'd writes of the same ") + mib + " MiB",
                   .goal = 4},
                  p);

    if (own_dir) std::filesystem::remove_all(dir);
    return 0;
}
