/*
 * Runs posted tasks on three separate asio thread pools, so tasks that fill one leave the threads
 * of the others free.
 */
#include "command/runtime.h"

#define ASIO_STANDALONE
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace command {

struct Runtime::Pools {
    Pools(unsigned p, unsigned w, unsigned g) : pool(p), workers(w), git(g) {}
    asio::thread_pool pool;
    asio::thread_pool workers;
    asio::thread_pool git;
};

Runtime::Runtime(unsigned pool_threads, unsigned worker_threads, unsigned git_threads)
    : m_pools(std::make_unique<Pools>(pool_threads, worker_threads, git_threads)) {}

Runtime::~Runtime() {
    // The blocking pool is joined last: a worker or git task may still post to it through
    // blocking() and wait for the result.
    m_pools->workers.join();
    m_pools->git.join();
    m_pools->pool.join();
}

void Runtime::post_pool(std::function<void()> task) { asio::post(m_pools->pool, std::move(task)); }
void Runtime::post_worker(std::function<void()> task) {
    asio::post(m_pools->workers, std::move(task));
}
void Runtime::post_git(std::function<void()> task) { asio::post(m_pools->git, std::move(task)); }

}  // namespace command
