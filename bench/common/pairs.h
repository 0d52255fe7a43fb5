// Alternating pairs, the one way every benchmark here compares its subject with its reference:
// pair i runs both sides back to back, the reference first in even pairs and the subject first
// in odd ones, so drift of the machine (cache, frequency, other load) hits both sides alike.
// Each pair gives one ratio, subject over reference; the figure is the median ratio with its
// spread (the lowest and highest pair), next to the median of each side.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_of(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One value per side per pair, in the unit of the figure (milliseconds for timings).
struct Pairs {
    std::vector<double> reference, subject;

    void add(double ref, double subj) {
        reference.push_back(ref);
        subject.push_back(subj);
    }
    size_t size() const { return reference.size(); }
    std::vector<double> ratios() const {
        std::vector<double> out;
        for (size_t i = 0; i < size(); ++i) out.push_back(subject[i] / reference[i]);
        return out;
    }
    double median_ratio() const { return median(ratios()); }
    double lowest_ratio() const {
        auto r = ratios();
        return r.empty() ? 0 : *std::min_element(r.begin(), r.end());
    }
    double highest_ratio() const {
        auto r = ratios();
        return r.empty() ? 0 : *std::max_element(r.begin(), r.end());
    }
};

// Runs `count` pairs of two measurements that answer their own value (a rate, a time taken
// from inside the work); `before(i)` runs untimed ahead of pair i.
inline Pairs value_pairs(int count, const std::function<double()>& reference,
                         const std::function<double()>& subject,
                         const std::function<void(int)>& before = {}) {
    Pairs p;
    for (int i = 0; i < count; ++i) {
        if (before) before(i);
        if (i % 2 == 0) {
            double r = reference();
            p.add(r, subject());
        } else {
            double s = subject();
            p.add(reference(), s);
        }
    }
    return p;
}

struct Timing {
    int warmups = 1;  // untimed runs of each side first: first-time allocation, cold caches
    int calls = 1;    // calls per sample; the sample is the time of one call
    std::function<void(int)> before;  // untimed, ahead of pair i
};

// Runs `count` pairs of wall-clock timings of two pieces of work, in milliseconds per call.
inline Pairs time_pairs(int count, const std::function<void()>& reference,
                        const std::function<void()>& subject, const Timing& t = {}) {
    for (int w = 0; w < t.warmups; ++w) reference(), subject();
    auto ms_per_call = [&t](const std::function<void()>& work) {
        auto start = Clock::now();
        for (int c = 0; c < t.calls; ++c) work();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / t.calls;
    };
    auto timed = [&](const std::function<void()>& work) {
        return [&ms_per_call, &work] { return ms_per_call(work); };
    };
    return value_pairs(count, timed(reference), timed(subject), t.before);
}

enum class Better { lower, higher };

// How a comparison is named and judged. The goal bounds the median ratio (at most it when lower
// is better, at least it when higher is); a goal of 0 means the figure is reported only.
struct Figure {
    std::string what;       // the subject: the work of ours being measured
    std::string reference;  // what the reference measures, named for what it is
    double goal = 0;
    Better better = Better::lower;
    std::string unit = "ms";
};

// A value with about three significant digits.
inline std::string fixed3(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf,
                  v >= 100  ? "%.0f"
                  : v >= 10 ? "%.1f"
                  : v >= 1  ? "%.2f"
                            : "%#.3g",
                  v);
    return buf;
}

// Prints the figure on one line; answers whether its goal was met (true when it has none).
inline bool report(const Figure& f, const Pairs& p) {
    double ratio = p.median_ratio();
    bool met = f.goal <= 0 || (f.better == Better::lower ? ratio <= f.goal : ratio >= f.goal);
    std::string goal = f.goal <= 0
                           ? "reported"
                           : "goal " + std::string(f.better == Better::lower ? "<= " : ">= ") +
                                 fixed3(f.goal) + "x: " + (met ? "met" : "MISSED");
    std::printf(
        "%s, against %s: median ratio %sx (spread %s–%s, %zu pairs); medians: subject %s %s, "
        "reference %s %s; %s\n",
        f.what.c_str(), f.reference.c_str(), fixed3(ratio).c_str(),
        fixed3(p.lowest_ratio()).c_str(), fixed3(p.highest_ratio()).c_str(), p.size(),
        fixed3(median(p.subject)).c_str(), f.unit.c_str(), fixed3(median(p.reference)).c_str(),
        f.unit.c_str(), goal.c_str());
    std::fflush(stdout);
    return met;
}

}  // namespace bench
