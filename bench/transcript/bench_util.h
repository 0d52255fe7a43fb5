// Timing of the transcript benchmarks: the median time of one call over rounds. The temporary
// tree and the failure exit are the workspace benchmarks' own.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "../watch/bench_util.h"

namespace transcript_bench {

using bench::Clock;
using bench::fail;
using bench::TempTree;

// The median time of one call of `f`, in microseconds, over `rounds` rounds of `calls` calls.
inline double median_us(int rounds, int calls, const std::function<void()>& f) {
    std::vector<double> per_call;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        for (int i = 0; i < calls; ++i) f();
        std::chrono::duration<double, std::micro> took = Clock::now() - start;
        per_call.push_back(took.count() / calls);
    }
    std::sort(per_call.begin(), per_call.end());
    return per_call[per_call.size() / 2];
}

}  // namespace transcript_bench
