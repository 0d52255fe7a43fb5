#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "base/os_error.h"
#include "pty/internal.h"
#include "pty/pty.h"

namespace pty {
namespace {

using base::UniqueFd;

struct PtyPair {
    UniqueFd master;
    std::string slave_path;
};

base::Result<PtyPair> open_pty(TermSize size) {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return base::os_error();
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return base::os_error();
    char name[128];
    if (int rc = ::ptsname_r(master.get(), name, sizeof name); rc != 0) return base::os_error(rc);
    TRY_VOID(set_window_size(master.get(), size));
    return PtyPair{std::move(master), name};
}

std::optional<std::string> working_dir(const std::optional<std::string>& cwd) {
    struct stat st;
    if (cwd && ::stat(cwd->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return cwd;
    if (const char* home = ::getenv("HOME")) return std::string(home);
    return std::nullopt;
}

std::string program_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Starts `shell -l` as the leader of a new session whose controlling terminal is the slave
// (opening the terminal in the new session makes it so), with default signal handling, an
// empty signal mask and no descriptor but 0, 1 and 2.
base::Result<ChildProcess> start_shell(const std::string& shell, const std::vector<std::string>& env,
                                       const std::string& slave_path,
                                       const std::optional<std::string>& cwd) {
    std::string path_value = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& kv : env)
        if (kv.starts_with("PATH=")) path_value = kv.substr(5);
    auto program = process::find_in_path(shell, path_value);
    if (!program) return base::os_error(ENOENT);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, slave_path.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    // Every descriptor of ours is close-on-exec; this also covers one a library leaked.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETSIGMASK);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);

    std::vector<std::string> args{shell, "-l"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The child runs on our memory until it has exec'd, so a failed exec (or chdir) comes
    // back here as its error number.
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return base::os_error(rc);
    return ChildProcess(pid);
}

base::Result<UniqueFd> dup_cloexec(int fd) {
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy) return base::os_error();
    return copy;
}

// The session's one reader: forwards every read as one piece, then an empty piece at the end of
// output, and takes its own entry out of the map.
void read_output(UniqueFd fd, command::ChannelPtr channel, std::shared_ptr<SessionMap> map,
                 uint32_t id) {
    char buf[kReadChunk];
    bool page_gone = false;
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            if (!channel->send_bytes(std::string_view(buf, static_cast<size_t>(n)))) {
                page_gone = true;
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd.get(), POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        channel->send_bytes({});
        break;
    }
    PtySessionPtr session = remove_from(*map, id);
    if (!session) return;  // killed: the termination reaps the shell
    // Nobody can reach a terminal whose page is gone, so its shell is ended rather than waited
    // for: left running it would block on its full output forever.
    if (page_gone)
        terminate(*session);
    else
        session->reap_unless_busy();
}

}  // namespace

base::Result<uint32_t> spawn(PtyRegistry& registry, TermSize size,
                             const std::optional<std::string>& cwd, command::ChannelPtr on_data) {
    TRY(PtyPair pty, open_pty({.cols = std::max<uint16_t>(size.cols, 20),
                               .rows = std::max<uint16_t>(size.rows, 2)}));
    std::string shell = shell_path();
    std::vector<process::EnvChange> changes = terminal_env_changes();
    if (shell.ends_with("zsh")) {
        for (auto& c : prepare_zsh_wrapper()) changes.push_back(std::move(c));
    }
    std::vector<std::string> env = process::build_env(false, changes);
    TRY(ChildProcess child, start_shell(shell, env, pty.slave_path, working_dir(cwd)));
    pid_t pid = child.pid();

    // Input that the terminal cannot take at once must not block the main thread, so the
    // master (shared by reader and writer) does not block; the reader waits in poll instead.
    int flags = ::fcntl(pty.master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pty.master.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return base::os_error();
    // From here on a failure drops `child`, which kills and reaps the shell.
    TRY(UniqueFd reader, dup_cloexec(pty.master.get()));
    TRY(UniqueFd writer, dup_cloexec(pty.master.get()));
    auto session = std::make_shared<PtySession>(program_name(shell), pid, std::move(pty.master),
                                                std::move(writer), std::move(child));
    session->start_folder = working_dir(cwd).value_or("");

    uint32_t id = registry.next_id();
    registry.insert(id, session);
    try {
        std::thread(read_output, std::move(reader), std::move(on_data), registry.map(), id).detach();
    } catch (const std::system_error& e) {
        registry.remove(id);
        terminate(*session);
        return base::error(std::string("cannot start the terminal reader: ") + e.what());
    }
    return id;
}

}  // namespace pty
