// The quick-open list on a 30,000-file git repository against `git ls-files` of the same tree,
// in alternating pairs of one run on a warm page cache; then the same on a 27,000-file
// repository laid out as the page benchmark's (e2e/bench/palette.mjs), where the walk's cost per
// folder shows: 7,100 folders of a few files each.
//
// Usage: bench_quick_open [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "bench_util.h"
#include "common/pairs.h"
#include "workspace/search/palette_files.h"

namespace {

void commit_all(const std::string& root) {
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "git");
        if (!bench::run_quiet(args, root).success()) bench::fail("git " + args[1]);
    };
    git({"init", "-q"});
    git({"add", "-A"});
    git({"-c", "user.email=b@example.com", "-c", "user.name=b", "commit", "-q", "-m", "tree"});
}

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
    commit_all(root);
}

void touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) bench::fail("write " + path);
    ::close(fd);
}

// The page benchmark's repository: packages of source folders a few levels deep, ten files to
// a folder, names of varied length.
void make_page_repo(const std::string& root) {
    static constexpr const char* kStems[] = {"index", "request_handlers", "model_view",
                                             "reducer.helpers", "a"};
    static constexpr const char* kExtensions[] = {"ts", "tsx", "json", "md"};
    std::set<std::string> made;
    for (int i = 0; i < 27'000; ++i) {
        int d = i / 10;
        char package[32];
        std::snprintf(package, sizeof package, "package-%02d", d % 37);
        std::string dir = root + "/packages/" + package + "/" + (d % 3 ? "src" : "test") +
                          "/feature_" + std::to_string((d / 37) % 73) + "/" +
                          (d % 5 ? "components/part" + std::to_string(d % 11) : "");
        if (made.insert(dir).second) std::filesystem::create_directories(dir);
        touch(dir + "/" + kStems[i % 5] + "_" + std::to_string(i) + "." + kExtensions[i % 4]);
    }
    commit_all(root);
}

void compare(const char* tree_name, const std::string& root, int rounds, double goal) {
    size_t listed = 0;
    auto ls_files = [&] { bench::run_quiet({"git", "ls-files"}, root); };
    auto palette = [&] { listed = workspace::list_files_recursive(root, 20'000).size(); };
    ls_files();
    palette();
    std::printf("tree: %s; the list holds %zu paths\n", tree_name, listed);
    bench::report({.what = "list_files_recursive (max 20000)",
                   .reference = "git ls-files of the same repository",
                   .goal = goal},
                  bench::time_pairs(rounds, ls_files, palette, {.warmups = 0}));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    double load[3] = {};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("(load average %.2f %.2f %.2f)\n", load[0], load[1], load[2]);
    {
        bench::TempTree tree("kivo-bench-palette");
        make_repo(tree.path());
        compare("30000 files in 300 folders of a git repository", tree.path(), rounds, 2);
    }
    {
        bench::TempTree tree("kivo-bench-palette-page");
        make_page_repo(tree.path());
        // The page's figure (the same list through the bridge) has the goal 2.5x; this is the
        // command's own share of it.
        compare("27000 files in 7100 folders, the page benchmark's layout", tree.path(), rounds, 0);
    }
    return 0;
}
