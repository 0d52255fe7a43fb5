// Runs a piece of a test as an ordinary user: root (as CI runs) is never refused a read or a
// write, so what a user meets is only seen from a child that has become one.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace test_support {

// The unprivileged user and group the children become.
inline constexpr uid_t kUser = 65534;
inline constexpr gid_t kGroup = 65534;

// Runs `body` in a child process that is the ordinary user, and answers what it answered (or
// why the child failed).
inline std::string as_user(const std::function<std::string()>& body) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // Run by an ordinary user already, the child stays that user.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0))
            ::_exit(2);
        std::string text = body();
        bool written =
            ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed, status " + std::to_string(status);
    return text;
}

}  // namespace test_support
