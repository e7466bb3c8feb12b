// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Measures quorb's loop as it runs on a controller (or under zelkio-sim):
// the period of one pass (steps, status line, 100 us sleep), the latencies
// the checks report, and the CPU the loop uses.
//
//   zelkio-sim run -- quorb_pass_period SECONDS DESCRIPTOR...
//
// The status line goes to /dev/null through the same rate-limited printer.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "clock.h"
#include "console.h"
#include "measure.h"
#include "startup.h"
#include "zelkio.h"

namespace {

using Steady = std::chrono::steady_clock;

// Takes its own copy because nth_element reorders it, so the caller's samples keep their order. An
// even count gives the upper of the two middle values: {1, 2, 3, 4} picks index 2, which is 3. No
// samples give 0.
template <typename T>
T median(std::vector<T> values) {
    if (values.empty()) {
        return T{};
    }
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Nearest rank, rounded down, with no interpolation; `p` must lie in 0 to 1 to stay inside the
// vector. For 10 values and p = 0.90 the index is 0.90 * 9 = 8.1, cut to 8, the ninth smallest.
template <typename T>
T percentile(std::vector<T> values, double p) {
    if (values.empty()) {
        return T{};
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// User plus system time of the whole process, all threads together; only the difference of two
// calls is meaningful here.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        (void)std::fprintf(stderr, "usage: %s SECONDS DESCRIPTOR...\n", argv[0]);
        return 2;
    }
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Text that is not a number gives 0: the loop then makes no pass and the medians print as 0.
    const double seconds = std::atof(argv[1]);
    if (!quorb::library_ready(zelkio_lib_init(), stderr)) {
        return 1;
    }
    std::vector<quorb::LoopbackCheck> checks;
    const quorb::ModuleLookup lookup{&GetModule, &GetModuleByName};
    // Skips the program name and SECONDS. The report names check i by argv[2 + i], so the checks
    // must stay in argument order, one per descriptor.
    if (!quorb::build_checks(std::span<char *const>(argv + 2, static_cast<size_t>(argc - 2)),
                             lookup, stderr, checks)) {
        return 1;
    }
    FILE *sink = std::fopen("/dev/null", "w");
    quorb::StatusPrinter printer(sink, quorb::time_of_day());

    std::vector<int64_t> periods;
    std::vector<std::vector<int32_t>> out_latencies(checks.size());
    std::vector<std::vector<int32_t>> in_latencies(checks.size());
    std::vector<int> timeouts(checks.size());
    // Read after the setup, so that initialisation and building the checks don't count as loop
    // time.
    const double cpu_start = cpu_seconds();
    const auto start = Steady::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto pass_start = start;
    std::vector<quorb::CheckState> before(checks.size());
    while (pass_start < end) {
        // run_pass overwrites the states, so they are saved first to recognise transitions
        // afterwards.
        for (size_t i = 0; i < checks.size(); ++i) {
            before[i] = checks[i].state;
        }
        quorb::run_pass(checks, quorb::time_of_day(), printer);
        (void)usleep(quorb::kPassSleepUs);
        const auto pass_end = Steady::now();
        periods.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(pass_end - pass_start).count());
        // One clock reading closes this pass and opens the next, leaving no gap; the bookkeeping
        // below therefore counts towards the next period.
        pass_start = pass_end;
        for (size_t i = 0; i < checks.size(); ++i) {
            // Counts the transition, not the state: a check that stays in CHECK_PAUSE over several
            // passes adds its latencies once.
            if (before[i] == quorb::CHECK_AWAIT_INPUT && checks[i].state == quorb::CHECK_PAUSE) {
                out_latencies[i].push_back(checks[i].out_latency);
                in_latencies[i].push_back(checks[i].in_latency);
            } else if (before[i] == quorb::CHECK_AWAIT_INPUT &&
                       checks[i].state == quorb::CHECK_RESTART) {
                ++timeouts[i];
            }
        }
    }
    const double wall = std::chrono::duration<double>(Steady::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;

    std::printf("passes: %zu in %.1f s\n", periods.size(), wall);
    std::printf("pass period: median %lld us, p90 %lld us, p99 %lld us\n",
                static_cast<long long>(median(periods)),
                static_cast<long long>(percentile(periods, 0.90)),
                static_cast<long long>(percentile(periods, 0.99)));
    std::printf("cpu: %.1f %% of a core\n", 100.0 * cpu / wall);
    for (size_t i = 0; i < checks.size(); ++i) {
        // Timed-out rounds add no latency, so they appear only in their own count and don't shift
        // the medians.
        std::printf("check %s: %zu cycles, %d timeouts, median output %d us, median input %d us\n",
                    argv[2 + i], in_latencies[i].size(), timeouts[i], median(out_latencies[i]),
                    median(in_latencies[i]));
    }
    (void)std::fclose(sink);
    return 0;
}
