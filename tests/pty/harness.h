// Test harness for the terminal unit: a temporary home and data folder for the whole binary, the
// pty commands behind a real command registry, and channels that record what the reader sends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../temp_dir.h"
#include "command/command.h"
#include "platform/procfs.h"
#include "pty/commands.h"
#include "pty/pty.h"

namespace pty_test {

using namespace std::chrono_literals;
using command::Json;

// Waits for `done` with a bound, checking every few milliseconds.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline mode_t mode_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

inline bool process_exists(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0 when the process is gone.
inline char process_state(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The fixed folders of this test binary: the app data folder is resolved once per process, so
// XDG_DATA_HOME stays put while tests change HOME and the rest.
struct Folders {
    std::string root, home, data, app_data;
    static const Folders& get() {
        static Folders f = [] {
            static const test_support::TempDir dir("kivo-pty-");
            Folders r;
            r.root = dir.path();
            r.home = r.root + "/home";
            r.data = r.root + "/data";
            std::filesystem::create_directories(r.home);
            r.app_data = r.data + "/com.brenhol.kivo";
            ::setenv("XDG_DATA_HOME", r.data.c_str(), 1);
            return r;
        }();
        return f;
    }
};

// Sets (or, with nullopt, removes) environment variables for one scope; HOME defaults to the
// test home and SHELL must be given.
class EnvScope {
public:
    using Var = std::pair<std::string, std::optional<std::string>>;
    explicit EnvScope(std::initializer_list<Var> vars) {
        Folders::get();
        set("HOME", Folders::get().home);
        for (const auto& [name, value] : vars) set(name, value);
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;
    ~EnvScope() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = ::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// What one terminal's channel received, filled by its reader thread.
class Output {
public:
    // The sink the channel calls; `accept` false makes it report the page gone.
    bool take(command::ChannelPiece&& piece) {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(piece.kind, command::ChannelPiece::Kind::bytes);
        if (!m_accept) {
            ++m_refused;
            return false;
        }
        if (piece.data.empty()) ++m_ends;
        if (m_ends > 0 && !piece.data.empty()) m_after_end = true;
        m_sizes.push_back(piece.data.size());
        m_all += piece.data;
        m_cv.notify_all();
        return true;
    }
    void refuse() {
        std::lock_guard lock(m_mutex);
        m_accept = false;
    }
    bool wait(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds bound = 15s) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, bound, [&] { return done(m_all); });
    }
    bool wait_for_text(const std::string& needle, std::chrono::milliseconds bound = 15s) {
        return wait([&](const std::string& all) { return all.find(needle) != std::string::npos; }, bound);
    }
    bool wait_for_end(std::chrono::milliseconds bound = 15s) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, bound, [&] { return m_ends > 0; });
    }
    std::string all() const {
        std::lock_guard lock(m_mutex);
        return m_all;
    }
    std::vector<size_t> sizes() const {
        std::lock_guard lock(m_mutex);
        return m_sizes;
    }
    int ends() const {
        std::lock_guard lock(m_mutex);
        return m_ends;
    }
    bool anything_after_end() const {
        std::lock_guard lock(m_mutex);
        return m_after_end;
    }
    int refused() const {
        std::lock_guard lock(m_mutex);
        return m_refused;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_all;
    std::vector<size_t> m_sizes;
    int m_ends = 0;
    int m_refused = 0;
    bool m_after_end = false;
    bool m_accept = true;
};

// The pty commands over their own registry, called as the dispatcher calls them.
class Terminals {
public:
    explicit Terminals(pty::Executor run = {}) : m_ptys(std::move(run)) {
        pty::register_commands(m_commands, m_ptys);
        m_factory = [this](uint64_t id) {
            auto out = std::make_shared<Output>();
            {
                std::lock_guard lock(m_mutex);
                m_outputs[id] = out;
            }
            return std::make_shared<command::Channel>(
                id, [out](command::ChannelPiece&& piece) { return out->take(std::move(piece)); });
        };
    }

    command::Answer call(const std::string& name, const Json& args) {
        const command::Command* command = m_commands.find(name);
        if (!command) return base::error("no command " + name);
        try {
            return command->handler(command::Args(name, args, &m_factory));
        } catch (const command::ArgumentError& e) {
            return base::error(e.what());
        }
    }

    struct Spawned {
        uint32_t id = 0;
        pid_t pid = 0;
        std::shared_ptr<Output> out;
    };
    // Spawns with the given arguments (a channel is added) and waits for the shell to answer.
    Spawned spawn(Json args = Json::object(), bool wait_ready = true) {
        uint64_t channel = ++m_next_channel;
        if (!args.contains("cols")) args["cols"] = 80;
        if (!args.contains("rows")) args["rows"] = 24;
        args["onData"] = {{"__kivoChannel", channel}};
        auto answer = call("pty_spawn", args);
        Spawned s;
        if (!answer) {
            ADD_FAILURE() << "pty_spawn failed: " << answer.error();
            return s;
        }
        s.id = answer->get<uint32_t>();
        {
            std::lock_guard lock(m_mutex);
            s.out = m_outputs[channel];
        }
        auto session = pty::get(m_ptys, s.id);
        if (session) s.pid = (*session)->shell_pid();
        // The spawn returns once the exec has begun; the new program's arguments appear in /proc
        // a moment later.
        EXPECT_TRUE(eventually([&] {
            auto argv = procfs::cmdline(s.pid);
            return argv && !argv->empty();
        }));
        if (wait_ready) ready(s);
        return s;
    }
    // Waits until the shell has read and run a command line.
    void ready(const Spawned& s) {
        std::string marker = "READY" + std::to_string(++m_marker);
        write(s.id, "echo " + marker.substr(0, 5) + "\"\"" + marker.substr(5) + "\r");
        ASSERT_TRUE(s.out->wait_for_text(marker)) << s.out->all();
    }
    void write(uint32_t id, const std::string& data) {
        auto r = call("pty_write", {{"id", id}, {"data", data}});
        ASSERT_TRUE(r.ok()) << r.error();
    }
    // Waits until the terminal's foreground group is led by a process of that name (a job that
    // is still between fork and exec would not get the signals meant for it).
    bool wait_foreground(uint32_t id, const std::string& name) {
        auto session = pty::get(m_ptys, id);
        if (!session) return false;
        return eventually([&] { return procfs::comm((*session)->foreground_group()) == name; });
    }
    base::Result<bool> busy(uint32_t id) {
        auto r = call("pty_busy", {{"id", id}});
        if (!r) return std::move(r).take_error();
        return r->get<bool>();
    }

    pty::PtyRegistry& ptys() { return m_ptys; }

private:
    pty::PtyRegistry m_ptys;
    command::CommandRegistry m_commands;
    command::ChannelFactory m_factory;
    std::mutex m_mutex;
    std::map<uint64_t, std::shared_ptr<Output>> m_outputs;
    uint64_t m_next_channel = 0;
    int m_marker = 0;
};

inline constexpr const char* kBash = "/bin/bash";
inline constexpr const char* kZsh = "/bin/zsh";

}  // namespace pty_test
