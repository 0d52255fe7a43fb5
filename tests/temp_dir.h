// A fresh folder under the system's temporary folder for one test, given by its canonical path
// (so that paths the code under test resolves compare equal), removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_support {

class TempDir {
public:
    // Below `parent` when given (another file system, say), else the system's temporary folder.
    explicit TempDir(const std::string& prefix = "kivo-test-", const std::string& parent = {}) {
        std::string base = parent.empty() ? std::filesystem::temp_directory_path().string() : parent;
        std::string pattern = base + "/" + prefix + "XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = std::filesystem::canonical(pattern).string();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

}  // namespace test_support
