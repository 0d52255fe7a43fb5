// Moving work onto the GTK main thread.
#pragma once

#include <functional>
#include <thread>

namespace shell {

// Must be called once, on the main thread, before anything else here.
void mark_main_thread();
bool on_main_thread();

// Queues `task` for the main loop (never runs it inline, even on the main thread).
void post_main(std::function<void()> task);
// Queues `task` for the main loop once `ms` milliseconds have passed.
void post_main_after(unsigned ms, std::function<void()> task);

// Runs `task` on the main thread and waits for it; runs it inline when already there.
void run_on_main_sync(const std::function<void()>& task);

}  // namespace shell
