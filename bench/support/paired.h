// A figure and its baseline measured in the same run, interleaved round by round (which side goes
// first alternates, so that a drift of the machine's load falls on both alike), each round's ratio
// paired from the two sides of that round; the minimum and median ratios are what is reported.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace bench {

struct Paired {
    double figure_us = 0;   // Median of the rounds, microseconds an operation.
    double baseline_us = 0; // The same for the baseline.
    double min_ratio = 0;   // Of figure over baseline, each round's pair.
    double median_ratio = 0;
    bool failed = false; // An operation failed: nothing was measured.
};

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One operation; false when it failed.
using Operation = std::function<bool()>;
// One operation that times what of it counts itself: microseconds, or negative when it failed.
using TimedOperation = std::function<double()>;

inline TimedOperation timed(Operation operation) {
    return [operation = std::move(operation)] {
        auto begin = std::chrono::steady_clock::now();
        if (!operation())
            return -1.0;
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
    };
}

// Microseconds an operation over `operations` of them, or a negative number when one failed.
inline double time_block(const TimedOperation& operation, int operations) {
    double total = 0;
    for (int i = 0; i < operations; ++i) {
        double spent = operation();
        if (spent < 0)
            return -1;
        total += spent;
    }
    return total / operations;
}

inline Paired paired_timed(int rounds, int operations, const TimedOperation& figure,
                           const TimedOperation& baseline) {
    std::vector<double> figures, baselines, ratios;
    // One block of each first, untimed, so that the first round pays no warming up.
    if (time_block(figure, operations) < 0 || time_block(baseline, operations) < 0)
        return {0, 0, 0, 0, true};
    for (int round = 0; round < rounds; ++round) {
        double a = 0, b = 0;
        if (round % 2 == 0) {
            a = time_block(figure, operations);
            b = time_block(baseline, operations);
        } else {
            b = time_block(baseline, operations);
            a = time_block(figure, operations);
        }
        if (a < 0 || b < 0)
            return {0, 0, 0, 0, true};
        figures.push_back(a);
        baselines.push_back(b);
        ratios.push_back(a / b);
    }
    return {median(figures), median(baselines), *std::min_element(ratios.begin(), ratios.end()),
            median(ratios), false};
}

inline Paired paired(int rounds, int operations, Operation figure, Operation baseline) {
    return paired_timed(rounds, operations, timed(std::move(figure)), timed(std::move(baseline)));
}

inline double load_average() {
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

inline void print(const char* figure, const char* baseline, const Paired& result, int rounds) {
    if (result.failed) {
        std::printf("%-44s FAILED\n", figure);
        return;
    }
    std::printf("%-44s %9.2f us   %-40s %9.2f us   ratio min %.2f median %.2f (%d rounds, load %.1f)\n",
                figure, result.figure_us, baseline, result.baseline_us, result.min_ratio, result.median_ratio,
                rounds, load_average());
    std::fflush(stdout);
}

} // namespace bench
