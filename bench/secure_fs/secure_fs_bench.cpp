// The helpers against the plain system calls doing the same durable work, measured in one run.
// Each iteration times the reference and the helper back to back, alternating which goes first,
// and the ratio is taken between the medians, so disk and cache drift hit both alike.
//
// Usage: bench_secure_fs [folder]   (default: a new folder under the temporary folder)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "secure_fs/secure_fs.h"

namespace {

using Clock = std::chrono::steady_clock;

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

double seconds_of(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Pair {
    double raw;
    double ours;
};

Pair measure(int iterations, const std::function<void()>& raw, const std::function<void()>& ours) {
    raw();
    ours();  // one warm-up each: first-time allocation and cache effects
    std::vector<double> raw_times, our_times;
    for (int i = 0; i < iterations; ++i) {
        if (i % 2 == 0) {
            raw_times.push_back(seconds_of(raw));
            our_times.push_back(seconds_of(ours));
        } else {
            our_times.push_back(seconds_of(ours));
            raw_times.push_back(seconds_of(raw));
        }
    }
    return {median(raw_times), median(our_times)};
}

void report(const char* what, const char* size, Pair p, double goal) {
    double ratio = p.ours / p.raw;
    std::printf("secure_fs %s %s: %.3fx raw (median %.3f ms vs %.3f ms raw; goal <= %.2fx) %s\n",
                what, size, ratio, p.ours * 1e3, p.raw * 1e3, goal, ratio <= goal ? "ok" : "OVER");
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
        Pair p = measure(
            s.iterations, [&] { raw_atomic_write(dir, "raw.bin", data); },
            [&] {
                auto done = secure_fs::atomic_write_private(dir + "/ours.bin", data);
                if (!done) fail(done.error());
            });
        report("atomic_write_private", s.label, p, 1.15);
    }

    const std::string big = dir + "/read.bin";
    raw_atomic_write(dir, "read.bin", std::string(12 << 20, 'r'));
    Pair p = measure(
        200, [&] { benchmark::DoNotOptimize(raw_read(big)); },
        [&] {
            auto bytes = secure_fs::read_regular_limited(big, dir, 16 << 20);
            if (!bytes) fail(bytes.error());
            benchmark::DoNotOptimize(*bytes);
        });
    report("read_regular_limited", "12MiB", p, 1.10);

    for (const char* name : {"raw.bin", "ours.bin", "read.bin"}) ::unlink((dir + "/" + name).c_str());
    if (own_dir) ::rmdir(dir.c_str());
    return 0;
}
