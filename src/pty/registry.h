// The table of terminal sessions. Each session is a pseudo-terminal whose slave side runs the
// user's login shell; the registry owns it from `pty_spawn` until the page kills it, its shell's
// output ends, or the application quits. Ids start at 0 and are never reused during a run.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "pty/child_process.h"

namespace pty {

// A value behind a mutex of its own: a copy out or a single write, never held across work.
template <class T>
class Guarded {
public:
    T get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

// An agent session recognised in a terminal ("claude", "codex" or "grok" and its session id),
// and the agent's own working folder where its files name one (empty otherwise): an agent
// started in a subfolder keeps its transcript under that folder, not the terminal's.
struct AgentSession {
    std::string agent;
    std::string session_id;
    std::string cwd;
    bool operator==(const AgentSession&) const = default;
};

// What named the session that a probe found: the process whose file named it and what that file
// named (claude: the live id of its sessions file; codex: the rollout), so that a later call can
// tell at little cost whether the same process has gone on to another conversation. `guessed`:
// the rollout was matched by folder and time, as no process of the terminal holds it.
struct AgentOrigin {
    pid_t pid = 0;
    std::string named;
    bool guessed = false;
    bool operator==(const AgentOrigin&) const = default;
};

// A terminal's size in character cells: one value, so that columns and rows cannot trade places
// between the page and the kernel.
struct TermSize {
    uint16_t cols = 0;
    uint16_t rows = 0;
};

// One terminal. Each mutable part has its own lock, so keystrokes, a resize, a busy query and an
// agent probe of the same terminal never wait for one another. Dropping the last reference closes
// the master side and reaps the shell if nobody has.
class PtySession : public std::enable_shared_from_this<PtySession> {
public:
    PtySession(std::string shell_name, pid_t shell_pid, base::UniqueFd master,
               base::UniqueFd writer, ChildProcess child);
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // The shell program's name (the text after the last "/" of its path).
    const std::string& shell_name() const { return m_shell_name; }
    // The shell's process id, which is also its process group and session id (0 when unknown).
    pid_t shell_pid() const { return m_shell_pid; }
    // The master side's descriptor, for foreground-group queries (-1 when there is none); it
    // stays open as long as the caller holds the session.
    int master_fd() const;
    // The terminal's foreground process group, -1 when the query fails.
    pid_t foreground_group() const;

    // Writes all of `data`. What the terminal cannot take at once is queued and written in
    // order by a helper thread, so a program that does not read its input never blocks the
    // caller; only an error of the first attempt is answered.
    base::Status write(std::string_view data);
    base::Status resize(TermSize size);

    // Kills the shell (SIGKILL to its pid, never to anything else) and waits for it.
    void kill_and_reap();
    // Reaps the shell unless a termination holds the child: that one reaps it itself.
    void reap_unless_busy();

    // The agent identification's per-terminal cache: the last agent session seen here, the
    // foreground group whose probe found it, and what named it there.
    Guarded<std::optional<AgentSession>> last_agent;
    Guarded<std::optional<int32_t>> probed_pgid;
    Guarded<std::optional<AgentOrigin>> agent_origin;
    // The folder the shell was started in (empty when none was given); set before the session
    // is shared, never changed after.
    std::string start_folder;

private:
    void drain_pending();

    const std::string m_shell_name;
    const pid_t m_shell_pid;

    mutable std::mutex m_master_mutex;
    base::UniqueFd m_master;

    std::mutex m_writer_mutex;
    base::UniqueFd m_writer;
    std::string m_pending;  // input the terminal could not take yet, oldest first
    bool m_draining = false;

    std::mutex m_child_mutex;
    ChildProcess m_child;
};

using PtySessionPtr = std::shared_ptr<PtySession>;

// The live sessions. The map object is shared with every reader thread, so a reader can remove
// its own entry after `pty_spawn` has returned, and outlives the registry if it must.
struct SessionMap {
    std::mutex mutex;
    std::map<uint32_t, PtySessionPtr> sessions;
};

// Runs a task somewhere else than on the calling thread.
using Executor = std::function<void(std::function<void()>)>;

// Ends sessions off the caller's thread: a termination mostly sleeps between its signals, and
// the thread that asks (the main thread, for the page's commands) must not wait for it. By
// default each piece of work runs on a thread of its own.
class Reaper {
public:
    explicit Reaper(Executor run = {});
    // Signals, waits for and reaps the session's processes elsewhere.
    void end(PtySessionPtr session);
    // Runs terminations elsewhere; `wait` covers them too.
    void run(std::function<void()> work);
    // Returns once every session handed over so far has been ended.
    void wait();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        size_t running = 0;
    };
    Executor m_run;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class PtyRegistry {
public:
    // `run` places the terminations of `end`, `end_all` and `kill_all` (tests pass their own).
    explicit PtyRegistry(Executor run = {}) : m_reaper(std::move(run)) {}
    PtyRegistry(const PtyRegistry&) = delete;
    PtyRegistry& operator=(const PtyRegistry&) = delete;
    // Ends whatever is still registered, so no shell outlives its registry.
    ~PtyRegistry();

    // Ends every terminal session and reaps it; returns when all are gone, together with any
    // handed over to be ended before.
    void kill_all();
    // Takes every session out and ends them off the calling thread; answers how many. A new
    // page cannot reach the terminals of the page it replaced, so these end with it.
    size_t end_all();
    // Ends a session that has been taken out, off the calling thread.
    void end(PtySessionPtr session) { m_reaper.end(std::move(session)); }

    // Takes the next id (ids are used up only by sessions that get registered).
    uint32_t next_id() { return m_next_id.fetch_add(1); }
    void insert(uint32_t id, PtySessionPtr session);
    // Takes a session out; none when the id is not registered.
    PtySessionPtr remove(uint32_t id);
    size_t size() const;

    const std::shared_ptr<SessionMap>& map() const { return m_map; }

private:
    std::map<uint32_t, PtySessionPtr> take_all();

    std::shared_ptr<SessionMap> m_map = std::make_shared<SessionMap>();
    std::atomic<uint32_t> m_next_id{0};
    Reaper m_reaper;
};

// A new reference to the session of an id, or "unknown pty {id}".
base::Result<PtySessionPtr> get(const PtyRegistry& registry, uint32_t id);

// "unknown pty {id}".
std::string unknown_pty(uint32_t id);

// Takes a session out of a shared map; none when the id is not there.
PtySessionPtr remove_from(SessionMap& map, uint32_t id);

}  // namespace pty
