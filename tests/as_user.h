// Runs a piece of a test as an ordinary user: root (as CI runs) is never refused a read or a
// write, so what a user meets is only seen from a child that has become one.
#pragma once

#include <grp.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "child_answer.h"

namespace test_support {

// The unprivileged user and group the children become.
inline constexpr uid_t kUser = 65534;
inline constexpr gid_t kGroup = 65534;

// Runs `body` in a child process that is the ordinary user, and answers what it answered (or
// why the child failed).
inline std::string as_user(const std::function<std::string()>& body) {
    ChildAnswer answer = child_answer([&] {
        // Run by an ordinary user already, the child stays that user.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0))
            ::_exit(2);
        return body();
    });
    if (!answer.exited_ok()) return "child failed, status " + std::to_string(answer.status);
    return answer.text;
}

}  // namespace test_support
