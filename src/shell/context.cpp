/*
 * Checks the asset table and puts it into a new context on a separate thread, while the caller
 * waits in the join. The job record sits on the caller's stack and carries the table's address in
 * and the result out. The caller gets back a finished context, or the process ends.
 */
#include "shell/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace shell {

base::Result<AppContext> make_context(const assets::Table& table) {
    TRY_VOID(assets::validate(table));
    AppContext ctx;
    ctx.assets = table;
    return ctx;
}

AppContext build_context_or_exit(const assets::Table& table) {
    struct Job {
        const assets::Table* table;
        std::optional<base::Result<AppContext>> result;
    } job{&table, std::nullopt};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 8u << 20 is 8,388,608 bytes.
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            pthread_setname_np(pthread_self(), "kivo-context");
            j->result.emplace(make_context(*j->table));
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // pthread_create returns its error number instead of setting errno, so the text comes from
        // `rc`.
        std::fprintf(stderr, "[kivo] failed to create the context thread with an 8 MiB stack: %s\n",
                     std::strerror(rc));
        std::exit(1);
    }
    pthread_join(thread, nullptr);
    // The optional is still empty if the thread stored nothing, so it is tested before the result
    // inside it.
    if (!job.result || !job.result->ok()) {
        std::fprintf(stderr, "[kivo] the generated application context failed during creation: %s\n",
                     job.result ? job.result->error().c_str() : "no result");
        std::fflush(stderr);
        std::exit(101);
    }
    return std::move(*job.result).value();
}

}  // namespace shell
