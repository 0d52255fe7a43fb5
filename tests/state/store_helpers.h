// Payloads and a state folder for the store's tests, on real files in a temporary folder.
#pragma once

#include <sys/stat.h>

#include <string>

#include "../secure_fs/temp_tree.h"
#include "base/strict_json.h"
#include "state/payload.h"
#include "state/store.h"

namespace state_test {

using secure_fs_test::exists_no_follow;
using secure_fs_test::mode_of;
using secure_fs_test::names_in;
using secure_fs_test::read_file;
using secure_fs_test::TempDir;
using secure_fs_test::write_file;
using Json = strict_json::Json;

// A session in the form the page sends it: spaced, with a key the store does not know and a
// layout number written as an integer, so it differs from its canonical text. `meaningful`
// adds a terminal session; `tag` tells payloads apart.
inline std::string payload(bool meaningful, uint64_t tag, size_t history_bytes = 6) {
    Json j = {{"version", 1}, {"savedAt", tag}, {"projects", Json::array({"/home/u/p"})},
              {"activeProject", "/home/u/p"}, {"tabs", Json::array({{{"path", "/home/u/p/a.rs"}, {"draft", nullptr}}})},
              {"activeTab", nullptr}, {"sessions", Json::array()}, {"layout", {{"termHeight", 248}}},
              {"pageOnly", "dropped"}};
    if (meaningful)
        j["sessions"].push_back({{"projectRoot", "/home/u/p"}, {"name", "Terminal " + std::to_string(tag)},
                                 {"history", std::string(history_bytes, 'h')}, {"active", true}});
    return j.dump(1);
}

inline std::string canonical(const std::string& text) {
    auto c = state::migrate_session_payload(text);
    if (!c) throw std::runtime_error("not a payload: " + c.error());
    return *c;
}

inline std::string checkpoint_of(const std::string& text) { return state::session_checkpoint(canonical(text)); }

// A state folder below a temporary folder, created by the store itself.
struct StateDir {
    TempDir tmp;
    state::StatePaths paths;
    std::string dir = tmp / "data";

    StateDir() {
        auto p = state::state_paths(dir);
        if (!p) throw std::runtime_error(p.error());
        paths = *p;
    }
    std::string bad_files() const {
        std::string out;
        for (const std::string& name : names_in(dir))
            if (name.starts_with("session.json.bad-")) out += name + "\n";
        return out;
    }
};

}  // namespace state_test
