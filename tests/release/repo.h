// Real git repositories in temporary folders for the release tests, and small file helpers.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/process.h"

#include "../temp_dir.h"

namespace release_test {

inline std::string fixture(const std::string& rel) { return std::string(KIVO_FIXTURES) + "/release/" + rel; }

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A fresh folder for one test (canonical path), removed afterwards.
struct TempDir : test_support::TempDir {
    explicit TempDir(const std::string& name = "kivo-release-") : test_support::TempDir(name) {}
};

// Runs git in a folder with a fixed identity and dates; throws on failure so that a broken
// set-up never passes as a test result.
inline std::string git_in(const std::string& dir, std::vector<std::string> args,
                          const std::optional<std::string>& input = std::nullopt) {
    std::vector<std::string> argv{"git", "-C", dir, "-c", "user.name=Release Test",
                                  "-c", "user.email=test@example.invalid", "-c", "commit.gpgsign=false",
                                  "-c", "tag.gpgsign=false", "-c", "init.defaultBranch=main"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = process::run({.argv = argv,
                             .env = {{"GIT_AUTHOR_DATE", "@1700000000 +0000"},
                                     {"GIT_COMMITTER_DATE", "@1700000000 +0000"},
                                     {"GIT_CONFIG_NOSYSTEM", "1"},
                                     {"LC_ALL", "C"}},
                             .input = input});
    if (!out.ok() || out->exit_code != 0) {
        std::string joined;
        for (const auto& a : args) joined += " " + a;
        throw std::runtime_error("git" + joined + " failed: " + (out.ok() ? out->err : out.error()));
    }
    std::string text = out->out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A repository with a first commit on "main".
class Repo {
public:
    explicit Repo(const std::string& path) : m_path(path) {
        std::filesystem::create_directories(path);
        git({"init", "-q", "-b", "main"});
    }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }
    std::string git(std::vector<std::string> args) const { return git_in(m_path, std::move(args)); }
    void write(const std::string& rel, const std::string& content) const { write_file(m_path + "/" + rel, content); }
    // Stages everything and commits; answers the new commit id.
    std::string commit(const std::string& message) const {
        git({"add", "-A"});
        git({"commit", "-q", "--allow-empty", "-m", message});
        return git({"rev-parse", "HEAD"});
    }
    std::string commit_file(const std::string& rel, const std::string& content, const std::string& message) const {
        write(rel, content);
        return commit(message);
    }
    std::string head() const { return git({"rev-parse", "HEAD"}); }

private:
    std::string m_path;
};

// Every file below a folder with its size, for "nothing was added" comparisons.
inline std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(folder))
        out.push_back(e.path().string() + (e.is_regular_file() ? ":" + std::to_string(e.file_size()) : ""));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace release_test

namespace release_test {

// The fixture project (a valid contract, its manifest, version files and changelog) committed
// on "main" and tagged with its current version "v1.2.0".
class ProjectRepo : public Repo {
public:
    explicit ProjectRepo(const std::string& path, const std::string& fixture_dir = "project") : Repo(path) {
        std::filesystem::copy(fixture(fixture_dir), path, std::filesystem::copy_options::recursive);
        m_base = commit("release v1.2.0");
        git({"tag", "v1.2.0"});
    }
    const std::string& base() const { return m_base; }

private:
    std::string m_base;
};

}  // namespace release_test
