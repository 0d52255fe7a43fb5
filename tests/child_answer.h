// What a function answers when it runs in a forked child of the test, and how that child ended:
// for what must run in a process of its own, such as a test that drops to another user.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace test_support {

struct ChildAnswer {
    std::string text;  // what `answer` returned, as far as the child could write it
    int status = -1;   // as waitpid reports it; -1 when there was no child
    bool exited_ok() const { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// `answer` runs in the child, which then ends with 0 once its text is written (3 when it could
// not be). `answer` may end the child itself with another code.
inline ChildAnswer child_answer(const std::function<std::string()>& answer) {
    ChildAnswer result;
    int out[2];
    if (::pipe(out) != 0) return result;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    if (child == 0) {
        ::close(out[0]);
        std::string text = answer();
        bool written =
            ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.text.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child) result.status = status;
    return result;
}

}  // namespace test_support
