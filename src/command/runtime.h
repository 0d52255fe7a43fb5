// The task runtime: a pool of threads for blocking work (file and process work of the pool
// commands), a lane of threads of its own for long git work (release planning, checks and ships,
// which may hold a thread for seconds), and a few worker threads for the commands that coordinate
// rather than block. Long git work never takes the threads that file commands, saves and quit use.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace command {

class Runtime {
public:
    Runtime(unsigned pool_threads, unsigned worker_threads, unsigned git_threads = 2);
    ~Runtime();  // waits for every posted task
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void post_pool(std::function<void()> task);
    void post_worker(std::function<void()> task);
    void post_git(std::function<void()> task);

    // Runs `f` on the blocking pool; the future carries its result or its exception.
    template <class F>
    auto blocking(F f) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto fut = task->get_future();
        post_pool([task] { (*task)(); });
        return fut;
    }

private:
    struct Pools;
    std::unique_ptr<Pools> m_pools;
};

}  // namespace command
