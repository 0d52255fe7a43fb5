// The workspace file commands against the plain tools doing the same work, in alternating pairs:
// list_dir of 20,000 entries against `ls -f`, read_file of 12 MiB of text against a raw read
// with the same UTF-8 check, and copy_into of a 10,000-file tree against `cp -r` (which flushes
// nothing, while copy_into flushes every file) and against `cp -r` followed by `sync -f`.
//
// Usage: bench_workspace_files
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "command/command.h"
#include "common/pairs.h"
#include "workspace/commands.h"
#include "workspace/file_commands.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_workspace_files: %s\n", what.c_str());
    std::exit(1);
}

using bench::seconds_of;

// Times the reference and ours in alternating pairs and prints the median ratio.
void compare(const char* what, const char* reference_name, double goal, int pairs,
             const std::function<void()>& reference, const std::function<void()>& ours) {
    bench::report({.what = std::string("workspace ") + what, .reference = reference_name, .goal = goal},
                  bench::time_pairs(pairs, reference, ours));
}

void write_whole(const std::string& path, const std::string& data) {
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd || ::write(fd.get(), data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        fail("write " + path);
    }
}

// The reference read: open + fstat + one buffer of the file's size + read to the end.
std::string raw_read(const std::string& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) fail("open " + path);
    std::string out(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

void run_tool(std::vector<std::string> argv) {
    auto out = process::run({.argv = std::move(argv)});
    if (!out || !out->success()) fail("tool failed: " + (out ? out->err : out.error()));
    benchmark::DoNotOptimize(out->out);
}

// The commands as the page reaches them, minus the dispatcher's thread hop.
class Commands {
  public:
    Commands() {
        command::ShellHooks hooks;
        workspace::register_commands(m_registry, hooks);
        workspace::register_file_commands(m_registry);
    }
    command::Json call(std::string_view name, const command::Json& args) const {
        command::Args a(name, args);
        command::Answer answer = m_registry.find(name)->handler(a);
        if (!answer) fail(std::string(name) + ": " + answer.error());
        return std::move(answer).value();
    }

  private:
    command::CommandRegistry m_registry;
};

void bench_list_dir(const Commands& commands, const std::string& dir) {
    const std::string wide = dir + "/wide";
    std::filesystem::create_directory(wide);
    for (int i = 0; i < 20'000; ++i) {
        std::string name = (i % 3 ? "File_" : "file-") + std::to_string(i) + (i % 7 ? ".txt" : "");
        if (i % 50 == 0)
            std::filesystem::create_directory(wide + "/" + name);
        else
            write_whole(wide + "/" + name, "");
    }
    // list_dir answers the page's JSON text, as ls prints its listing.
    auto ours = [&] {
        benchmark::DoNotOptimize(commands.call("list_dir", {{"path", wide}}).dump());
    };
    auto reference = [&] { run_tool({"ls", "-f", wide}); };
    compare("list_dir 20,000 entries", "ls -f of the folder", 3, 31, reference, ours);
}

void bench_read_file(const Commands& commands, const std::string& dir) {
    const std::string text = dir + "/text.txt";
    std::string line = "Příliš žluťoučký kůň úpěl ďábelské ódy. The quick brown fox.\n";
    std::string data;
    while (data.size() + line.size() <= (12u << 20)) data += line;
    write_whole(text, data);
    auto ours = [&] {
        benchmark::DoNotOptimize(commands.call("read_file", {{"path", text}, {"root", dir}}));
    };
    auto reference = [&] {
        std::string bytes = raw_read(text);
        if (!base::valid_utf8(bytes)) fail("not UTF-8");
        benchmark::DoNotOptimize(bytes);
    };
    compare("read_file 12 MiB text", "a raw read and the same UTF-8 check", 1.3, 101, reference, ours);
}

void bench_copy_into(const Commands& commands, const std::string& dir) {
    // 10,000 files of 1 KiB in 100 folders.
    const std::string tree = dir + "/tree";
    const std::string project = dir + "/project";
    std::filesystem::create_directory(tree);
    std::filesystem::create_directory(project);
    std::string kib(1024, 'c');
    for (int d = 0; d < 100; ++d) {
        std::string sub = tree + "/d" + std::to_string(d);
        std::filesystem::create_directory(sub);
        for (int f = 0; f < 100; ++f) write_whole(sub + "/f" + std::to_string(f), kib);
    }
    // Few, long runs (five pairs); each starts with nothing left to flush from the one before.
    auto clear_project = [&] {
        std::filesystem::remove_all(project + "/tree");
        std::filesystem::remove_all(project + "/cp-tree");
        run_tool({"sync", "-f", project});
    };
    // The reference answers both of its figures from one copy: cp alone, and cp with the flush.
    double cp = 0, cp_sync = 0;
    auto reference = [&] {
        cp = seconds_of([&] { run_tool({"cp", "-r", tree, project + "/cp-tree"}); }) * 1e3;
        cp_sync = cp + seconds_of([&] { run_tool({"sync", "-f", project}); }) * 1e3;
        clear_project();
    };
    auto ours = [&] {
        double took = seconds_of([&] {
            commands.call("copy_into", {{"sources", {tree}}, {"dir", project}, {"root", project}});
        });
        clear_project();
        return took * 1e3;
    };
    clear_project();
    bench::Pairs no_flush, with_flush;
    for (int i = 0; i < 5; ++i) {
        double c = 0;
        if (i % 2 == 0)
            reference(), c = ours();
        else
            c = ours(), reference();
        no_flush.add(cp, c);
        with_flush.add(cp_sync, c);
    }
    const std::string what = "workspace copy_into 10,000 files, each flushed";
    bench::report({.what = what, .reference = "cp -r of the tree (no flush)"}, no_flush);
    bench::report({.what = what, .reference = "cp -r of the tree, then sync -f"}, with_flush);
}

}  // namespace

int main() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kivo-bench-ws-XXXXXX";
    if (!::mkdtemp(pattern.data())) fail("mkdtemp");
    std::string dir = std::filesystem::canonical(pattern).string();
    Commands commands;
    bench_list_dir(commands, dir);
    bench_read_file(commands, dir);
    bench_copy_into(commands, dir);
    std::filesystem::remove_all(dir);
    return 0;
}
