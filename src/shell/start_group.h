// Keeping a Ctrl+C meant for the app away from its helper processes. A terminal's Ctrl+C sends
// SIGINT to the whole process group the app was started in, and every process WebKit starts
// (the page's process, the network process) inherits that group: the signal would kill the page
// under the app. So the app moves into a process group of its own, which its helpers inherit,
// and leaves a small relay process in the starting group that hands SIGINT, SIGTERM and SIGHUP on
// to the app alone; the app then quits through the quit protocol, as closing the window does.
#pragma once

#include <sys/types.h>

namespace shell {

// Call first in `main`, while the process has one thread. Answers the relay's pid, or -1 when the
// app stays where it is (it leads its own session, which no process can leave, or a fork failed).
pid_t leave_start_group();

// Main loop running: when the relay dies of a signal (SIGKILL to the starting group, Ctrl+\), the
// app ends by the same signal, as it would have inside that group.
void follow_relay(pid_t relay);

}  // namespace shell
