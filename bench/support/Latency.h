// Round-trip times of a benchmark, reported as median and 99th percentile counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace BenchSupport {

class CLatency {
public:
    CLatency() { micros_.reserve(1 << 16); }

    // Times one call of `fn`; false (nothing recorded) when it reports failure.
    template <class Fn> bool Time(Fn&& fn)
    {
        const auto start = std::chrono::steady_clock::now();
        if (!fn())
            return false;
        micros_.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        return true;
    }

    // Sets the counters median_us and p99_us (nothing when no call was timed).
    void Report(benchmark::State& state)
    {
        if (micros_.empty())
            return;
        std::sort(micros_.begin(), micros_.end());
        state.counters["median_us"] = micros_[micros_.size() / 2];
        state.counters["p99_us"] = micros_[std::min(micros_.size() - 1, micros_.size() * 99 / 100)];
    }

private:
    std::vector<double> micros_;
};

} // namespace BenchSupport
