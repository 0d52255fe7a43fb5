// A real temporary folder for the secure_fs tests, and small file helpers around it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../temp_dir.h"

namespace secure_fs_test {

// A fresh folder for one test (canonical path), removed with everything in it.
struct TempDir : test_support::TempDir {
    TempDir() : test_support::TempDir("kivo-sfs-") {}
};

// Sets the file-creation mask for one scope.
class UmaskScope {
public:
    // umask returns the old mask as it sets the new one. The mask belongs to the whole process, so
    // other threads are affected too.
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

// The inner block closes the stream before chmod runs. chmod is needed for the exact mode, because
// the umask cuts down the mode a file is created with.
inline void write_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    ::chmod(path.c_str(), mode);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Looks at a link itself, not its target. A mode of 0100644 comes back as 0644, and -1 means lstat
// failed.
inline mode_t mode_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
    return st.st_mode & 07777;
}

// A dangling link counts as existing.
inline bool exists_no_follow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so sorting is what lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

inline bool has_temp_file(const std::string& dir) {
    auto names = names_in(dir);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& n) { return n.ends_with(".kivo-tmp"); });
}

}  // namespace secure_fs_test
