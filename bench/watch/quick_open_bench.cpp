// The quick-open list on a 30,000-file git repository against `git ls-files` of the same tree,
// in alternating pairs of one run on a warm page cache.
//
// Usage: bench_quick_open [rounds]
#include <fcntl.h>
#include <unistd.h>

#include "bench_util.h"
#include "common/pairs.h"
#include "workspace/search/palette_files.h"

namespace {

void make_repo(const std::string& root) {
    for (int d = 0; d < 300; ++d) {
        std::string dir = root + "/src/mod" + std::to_string(d / 30) + "/part" + std::to_string(d);
        std::filesystem::create_directories(dir);
        for (int f = 0; f < 100; ++f) {
            std::string path = dir + "/file" + std::to_string(f) + ".ts";
            int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "x\n", 2) != 2) bench::fail("write " + path);
            ::close(fd);
        }
    }
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "git");
        if (!bench::run_quiet(args, root).success()) bench::fail("git " + args[1]);
    };
    git({"init", "-q"});
    git({"add", "-A"});
    git({"-c", "user.email=b@example.com", "-c", "user.name=b", "commit", "-q", "-m", "tree"});
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    bench::TempTree tree("kivo-bench-palette");
    make_repo(tree.path());
    size_t listed = 0;
    auto ls_files = [&] { bench::run_quiet({"git", "ls-files"}, tree.path()); };
    auto palette = [&] { listed = workspace::list_files_recursive(tree.path(), 20'000).size(); };
    ls_files();
    palette();
    std::printf("tree: 30000 files in a git repository; the list holds %zu paths\n", listed);
    bench::report({.what = "list_files_recursive (max 20000)",
                   .reference = "git ls-files of the same repository",
                   .goal = 2},
                  bench::time_pairs(rounds, ls_files, palette, {.warmups = 0}));
    return 0;
}
