/*
 * Hands work to GLib's main loop as heap-allocated functions, which run_task calls once and
 * free_task deletes when GLib drops the source. The stored thread id lets run_on_main_sync choose
 * between a direct call and posting with a wait.
 */
#include "shell/main_loop.h"

#include <glib.h>

#include <future>

namespace shell {
namespace {

// Until mark_main_thread sets it, this equals no running thread's id.
std::thread::id g_main_thread;

gboolean run_task(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    (*task)();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_main(std::function<void()> task) {
    // Default priority: answers and channel pieces go ahead of idle work such as redraw helpers.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                    free_task);
}

void post_main_after(unsigned ms, std::function<void()> task) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_task, new std::function<void()>(std::move(task)), free_task);
}

void run_on_main_sync(const std::function<void()>& task) {
    // Posting and waiting here would block the very loop that has to run the task.
    if (on_main_thread()) {
        task();
        return;
    }
    std::promise<void> done;
    auto fut = done.get_future();
    // Capturing by reference works because this frame waits until the task has run.
    post_main([&] {
        task();
        done.set_value();
    });
    fut.wait();
}

}  // namespace shell
