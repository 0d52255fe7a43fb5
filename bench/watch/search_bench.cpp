// Text search on a 10,000-file, 200 MB tree: the built-in search against bare rg, and the rg
// path of `search_in_files` against bare rg with the same arguments, all in alternating pairs of
// one run on a warm page cache. The query matches a few hundred lines, fewer than the hit limit, so every searcher
// reads the whole tree.
//
// Usage: bench_text_search [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "bench_util.h"
#include "common/pairs.h"
#include "workspace/search/search.h"

namespace {

constexpr int kFiles = 10'000;
constexpr size_t kFileBytes = 20'000;  // 10,000 x 20 kB = 200 MB

void make_tree(const std::string& root) {
    std::mt19937 rng(42);
    const char* words[] = {"alpha",  "beta",   "gamma",  "delta",  "return",
                           "const",  "value",  "index",  "struct", "while",
                           "buffer", "result", "static", "void",   "string"};
    for (int d = 0; d < 100; ++d) {
        std::string dir = root + "/dir" + std::to_string(d);
        std::filesystem::create_directories(dir + "/sub");
        for (int f = 0; f < kFiles / 100; ++f) {
            std::string text;
            text.reserve(kFileBytes + 100);
            while (text.size() < kFileBytes) {
                int n = 4 + static_cast<int>(rng() % 8);
                text += "    ";
                for (int w = 0; w < n; ++w) {
                    text += words[rng() % 15];
                    text += ' ';
                }
                // One line in 40,000 holds the needle: about 100 of the 4 million lines match.
                if (rng() % 40000 == 0) text += "kivoneedle ";
                text += '\n';
            }
            std::string path = dir + (f % 2 ? "/sub/" : "/") + "file" + std::to_string(f) + ".txt";
            int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 ||
                ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                bench::fail("write " + path);
            ::close(fd);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (!process::find_in_path("rg", ::getenv("PATH") ? ::getenv("PATH") : "")) {
        std::printf("bench_text_search: rg is not installed; nothing to compare against\n");
        return 0;
    }
    bench::TempTree tree("kivo-bench-search");
    make_tree(tree.path());
    const std::string query = "kivoneedle";
    const std::vector<std::string> rg_args = {"rg",
                                              "--json",
                                              "--line-number",
                                              "--no-heading",
                                              "--fixed-strings",
                                              "--smart-case",
                                              "--max-columns",
                                              "300",
                                              "--max-filesize",
                                              "2M",
                                              "-m",
                                              "50",
                                              "-e",
                                              query,
                                              "--",
                                              tree.path()};

    size_t hits = 0;
    auto bare_rg = [&] { bench::run_quiet(rg_args); };
    auto ours_rg = [&] {
        hits = workspace::ripgrep_search(tree.path(), query, 300, false)->size();
    };
    auto builtin = [&] { hits = workspace::naive_search(tree.path(), query, 300).size(); };
    bare_rg();  // warm the page cache
    builtin();
    std::printf("tree: %d files, %zu MB; %zu hits\n", kFiles, kFiles * kFileBytes / 1'000'000,
                hits);

    const std::string bare = "bare rg --json with the same arguments, output dropped";
    bench::report({.what = "search_in_files, built-in search", .reference = bare, .goal = 3},
                  bench::time_pairs(rounds, bare_rg, builtin, {.warmups = 0}));
    bench::report({.what = "search_in_files, rg with JSON read", .reference = bare, .goal = 1.2},
                  bench::time_pairs(rounds, bare_rg, ours_rg, {.warmups = 0}));

    // A word on most lines (millions of matches): the search ends ripgrep at its 300th hit, so
    // it answers no slower than the rare query that must read the whole tree.
    size_t common_hits = 0;
    auto common = [&] { common_hits = workspace::ripgrep_search(tree.path(), "return", 300, false)->size(); };
    bench::report({.what = "search_in_files, rg, a word on most lines (ends at 300 hits)",
                   .reference = "search_in_files, rg, ~100 matches (reads the whole tree)",
                   .goal = 2},
                  bench::time_pairs(rounds, ours_rg, common, {.warmups = 0}));
    if (common_hits != 300) bench::fail("the common word gave " + std::to_string(common_hits) + " hits");
    return 0;
}
