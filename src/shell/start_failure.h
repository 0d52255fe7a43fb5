// A start that cannot go on: the reason goes to standard error and, where there is a display,
// into a message window that the user closes before the process ends, so a start from the
// desktop's menu does not just fail to appear.
#pragma once

#include <string>

namespace shell {

// Why the start stops, in both languages of the application: the page's choice of language is
// not known before the page runs, so the locale picks one.
struct StartProblem {
    std::string english;
    std::string czech;
};

// Why the application-data folder cannot be used, told from the error `base::app_data_dir`
// answered and what is on disk: it belongs to another user (the usual trace of one start as
// root), it cannot be made, or the error itself.
StartProblem data_folder_problem(const std::string& error);

// No display to open a window on.
StartProblem no_display_problem();

// Writes the English reason to standard error, shows the message window when `window` is set
// and GTK has a display, waits for it to be closed, and ends the process with status 1.
[[noreturn]] void fail_to_start(const StartProblem& problem, bool window);

}  // namespace shell
