// The helpers against the plain system calls doing the same durable work, in alternating pairs
// of one run, so disk and cache drift hit both alike.
//
// Usage: bench_secure_fs [folder]   (default: a new folder under the temporary folder)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/pairs.h"
#include "secure_fs/secure_fs.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_secure_fs: %s\n", what.c_str());
    std::exit(1);
}

void write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) fail("write");
        done += static_cast<size_t>(n);
    }
}

// The reference rewrite: open + write + fsync + rename + folder fsync.
void raw_atomic_write(const std::string& dir, const std::string& name, const std::string& data) {
    std::string temp = dir + "/." + name + ".raw-tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("open");
    write_all(fd, data);
    if (::fsync(fd) != 0) fail("fsync");
    ::close(fd);
    if (::rename(temp.c_str(), (dir + "/" + name).c_str()) != 0) fail("rename");
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || ::fsync(dfd) != 0) fail("folder fsync");
    ::close(dfd);
}

// The reference read: open + fstat + one buffer of the file's size + read to the end.
std::string raw_read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open");
    struct stat st;
    if (::fstat(fd, &st) != 0) fail("fstat");
    std::string out;
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    bool own_dir = argc < 2;
    if (own_dir) {
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/kivo-bench-sfs-XXXXXX";
        if (!::mkdtemp(pattern.data())) fail("mkdtemp");
        dir = pattern;
    } else {
        dir = argv[1];
    }
    char* real = ::realpath(dir.c_str(), nullptr);
    if (!real) fail("realpath " + dir);
    dir = real;
    ::free(real);

    struct Size {
        const char* label;
        size_t bytes;
        int iterations;
    };
    for (Size s : {Size{"4KiB", 4 << 10, 300}, Size{"1MiB", 1 << 20, 80},
                   Size{"12MiB", 12 << 20, 24}}) {
        std::string data(s.bytes, 'k');
        bench::Pairs p = bench::time_pairs(
            s.iterations, [&] { raw_atomic_write(dir, "raw.bin", data); },
            [&] {
                auto done = secure_fs::atomic_write_private(dir + "/ours.bin", data);
                if (!done) fail(done.error());
            });
        bench::report({.what = std::string("secure_fs atomic_write_private ") + s.label,
                       .reference = "open, write, fsync, rename and folder fsync",
                       .goal = 1.15},
                      p);
    }

    // A user's first save of a file in a run looks through its folder for temporary files that
    // ended writers left; later saves of it do not. In a folder of 10,000 files against the same
    // saves in a folder of their own: first saves (a new file each time), then one file again.
    {
        const std::string alone = dir + "/alone", crowded = dir + "/crowded";
        for (const std::string& d : {alone, crowded}) std::filesystem::create_directory(d);
        for (int i = 0; i < 10000; ++i) {
            int fd = ::open((crowded + "/f" + std::to_string(i) + ".txt").c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) fail("open");
            ::close(fd);
        }
        const std::string data(4 << 10, 'u');
        auto save = [&](const std::string& folder, const std::string& name) {
            if (auto done = secure_fs::atomic_write_user(folder + "/" + name, folder, data); !done)
                fail(done.error());
        };
        int first = 0, second = 0;
        bench::Pairs firsts = bench::time_pairs(
            300, [&] { save(alone, "new" + std::to_string(first++) + ".md"); },
            [&] { save(crowded, "new" + std::to_string(second++) + ".md"); });
        bench::report({.what = "secure_fs atomic_write_user 4KiB, first save of a file, in a "
                               "folder of 10,000 files",
                       .reference = "the same in a folder of only the saved files"},
                      firsts);
        bench::Pairs again = bench::time_pairs(
            300, [&] { save(alone, "notes.md"); }, [&] { save(crowded, "notes.md"); });
        bench::report({.what = "secure_fs atomic_write_user 4KiB, one file saved again, in a "
                               "folder of 10,000 files",
                       .reference = "the same in a folder of its own",
                       .goal = 1.15},
                      again);
        std::filesystem::remove_all(alone);
        std::filesystem::remove_all(crowded);
    }

    const std::string big = dir + "/read.bin";
    raw_atomic_write(dir, "read.bin", std::string(12 << 20, 'r'));
    bench::Pairs p = bench::time_pairs(
        200, [&] { benchmark::DoNotOptimize(raw_read(big)); },
        [&] {
            auto bytes = secure_fs::read_regular_limited(big, dir, 16 << 20);
            if (!bytes) fail(bytes.error());
            benchmark::DoNotOptimize(*bytes);
        });
    bench::report({.what = "secure_fs read_regular_limited 12MiB",
                   .reference = "open, fstat and one read of the whole file",
                   .goal = 1.10},
                  p);

    for (const char* name : {"raw.bin", "ours.bin", "read.bin"}) ::unlink((dir + "/" + name).c_str());
    if (own_dir) ::rmdir(dir.c_str());
    return 0;
}
