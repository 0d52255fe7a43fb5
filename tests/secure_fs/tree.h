// The shared tree of confinement cases: a root with files, folders and every kind of link, a
// folder outside it, and a sibling whose name starts with the root's.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/result.h"
#include "secure_fs/secure_fs.h"
#include "temp_tree.h"

namespace secure_fs_test {

class ConfinementTree {
public:
    ConfinementTree() {
        for (const char* dir : {"root", "root/dir", "root/dir/sub", "outside", "rootbc"}) {
            ::mkdir((m_tmp / dir).c_str(), 0755);
        }
        write_file(m_tmp / "root/dir/file.txt", "hello");
        write_file(m_tmp / "outside/secret.txt", "SECRET");
        write_file(m_tmp / "rootbc/file.txt", "sibling");
        link("dir/file.txt", "root/link_in");
        link("dir", "root/link_dir_in");
        link("../outside/secret.txt", "root/link_out");
        link("../outside", "root/link_dir_out");
        link("missing-target", "root/dangling");
        link("loop", "root/loop");
        ::mkfifo((m_tmp / "root/fifo").c_str(), 0644);
    }

    std::string root() const { return m_tmp / "root"; }
    std::string in_root(const std::string& rel) const { return m_tmp / ("root/" + rel); }
    std::string outside(const std::string& rel) const { return m_tmp / ("outside/" + rel); }
    std::string tmp(const std::string& rel) const { return m_tmp / rel; }

private:
    void link(const char* target, const char* at) {
        if (::symlink(target, (m_tmp / at).c_str()) != 0) throw std::runtime_error("symlink");
    }

    TempDir m_tmp;
};

// "ok <value>" or "err <text>", so one string column of a table holds either outcome.
inline std::string ok(const std::string& value) { return "ok " + value; }
inline std::string err(const std::string& text) { return "err " + text; }
inline std::string describe(const base::Result<std::string>& r) {
    return r ? ok(*r) : err(r.error());
}
inline std::string describe(const base::Status& s) { return s ? "ok" : err(s.error()); }
inline std::string describe(const secure_fs::IoStatus& s) { return s ? "ok" : err(s.error().text); }

inline const std::string kNoSuchFile = "No such file or directory (os error 2)";
inline const std::string kNotADir = "Not a directory (os error 20)";
inline const std::string kLinkRefused = "Too many levels of symbolic links (os error 40)";
inline const std::string kExists = "File exists (os error 17)";

// A NUL in the middle of a path: a C call would see only the part before it.
inline std::string with_nul(const std::string& before, const std::string& after) {
    return before + std::string(1, '\0') + after;
}

}  // namespace secure_fs_test
