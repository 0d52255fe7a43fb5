// Collects the answers of dispatched commands, from whichever thread each arrives on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "command/dispatch.h"

// `wait(n)` blocks until n answers have arrived.
struct Answers {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, base::Result<std::string>>> got;

    command::Responder for_call(std::string tag) {
        return [this, tag](base::Result<std::string> r) {
            std::lock_guard l(m);
            got.emplace_back(tag, std::move(r));
            cv.notify_all();
        };
    }
    void wait(size_t n) {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return got.size() >= n; }));
    }
};
