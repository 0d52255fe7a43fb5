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
    explicit TempDir(const std::string& prefix = "kivo-test-") {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/" + prefix + "XXXXXX";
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
