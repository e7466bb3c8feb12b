// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio loopback's pass period and CPU against a bare usleep(100) loop,
// measured in the same run for 1, 4, 16 and 64 checks:
//
//   zelkio-sim run --model 64-lines.toml -- zelkio_loopback_bench SECONDS CHECK...
//
// The checks run through the tool's own run (LoopbackRun, run_to_end) with
// its live line written to /dev/null at its usual rate. measure-under-sim.sh
// makes the model and passes the 64 checks.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "check.h"
#include "clock.h"
#include "common/histogram.h"
#include "library.h"
#include "loopback_run.h"
#include "measure.h"
#include "report.h"
#include "run_clock.h"
#include "startup.h"
#include "zelkio.h"

namespace {

using zelkio::common::LatencyHistogram;

// main runs bare_loop and then loopback for the same length of time at each number of checks, and
// prints the two Figures side by side with the ratio of their medians. Both take their periods
// from the same monotonic clock and their CPU share from cpu_seconds, which counts the whole
// process, so the two must run one after the other and not at once. The library must be ready
// before the checks are built, and the checks before the first row.
struct Figures {
    int64_t p50_us;
    int64_t p99_us;
    double cpu_percent;
};

// User plus system time of all the process's threads since it started, so a caller subtracts two
// readings: 1 s + 2 s and 300000 us + 400000 us give 3.7.
double cpu_seconds() {
    rusage usage{};
    (void)getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Each clock reading ends one period and begins the next, so the periods add up to exactly last -
// start and include the cost of the loop's own bookkeeping.
Figures bare_loop(int64_t duration_us) {
    quorb::Clock &clock = zelkio::tool::monotonic_clock();
    LatencyHistogram periods;
    const double cpu = cpu_seconds();
    const int64_t start = clock.now_us();
    int64_t last = start;
    while (last - start < duration_us) {
        (void)usleep(quorb::kPassSleepUs);
        const int64_t now = clock.now_us();
        periods.add(now - last);
        last = now;
    }
    // The last pass overruns the duration, so the time really taken is the divisor, not
    // duration_us.
    const double wall = static_cast<double>(last - start) / 1e6;
    // Percent of one core: 0.05 s of CPU over 2 s gives 2.5.
    return {periods.percentile(0.5), periods.percentile(0.99), 100 * (cpu_seconds() - cpu) / wall};
}

Figures loopback(std::vector<quorb::LoopbackCheck> checks, int64_t duration_us, FILE *sink) {
    zelkio::tool::LoopbackRun run(checks, zelkio::tool::monotonic_clock());
    zelkio::tool::ProgressGate gate;
    zelkio::tool::ProgressLine progress(sink, false);
    // The hooks hold gate and progress by reference, so both must outlive run_to_end.
    const zelkio::tool::RunHooks hooks{
        [](unsigned us) { (void)usleep(us); },
        [] { return false; },
        [&](const zelkio::tool::LoopbackRun &r) {
            // The text is built only when the gate is due, so other passes pay for no formatting.
            if (gate.due(zelkio::tool::monotonic_clock().now_us())) {
                progress.show(zelkio::tool::progress_text(r));
            }
        },
    };
    // Read after the run is set up, so that building it is not counted.
    const double cpu = cpu_seconds();
    zelkio::tool::run_to_end(run, {duration_us, 0}, hooks);
    const double wall = static_cast<double>(run.elapsed_us()) / 1e6;
    return {run.pass_periods().percentile(0.5), run.pass_periods().percentile(0.99),
            100 * (cpu_seconds() - cpu) / wall};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        (void)std::fprintf(stderr, "usage: %s SECONDS CHECK...\n", argv[0]);
        return 2;
    }
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const auto duration_us = static_cast<int64_t>(std::atof(argv[1]) * 1e6);
    if (!quorb::library_ready(zelkio_lib_init(), stderr)) {
        return 1;
    }
    std::vector<quorb::LoopbackCheck> all;
    if (!quorb::build_checks(std::span<char *const>(argv + 2, static_cast<size_t>(argc - 2)),
                             zelkio::tool::library_lookup(), stderr, all)) {
        return 1;
    }
    FILE *sink = std::fopen("/dev/null", "w");
    std::printf("%6s  %-28s  %-28s  %s\n", "checks", "usleep(100) p50/p99, cpu",
                "loopback p50/p99, cpu", "p50 ratio");
    // The sizes ascend, so the first one too large ends the table: 20 checks give rows for 1, 4
    // and 16.
    for (const size_t n : {1U, 4U, 16U, 64U}) {
        if (n > all.size()) {
            break;
        }
        // Measured anew for each row, so that the ratio compares neighbours in time.
        const Figures bare = bare_loop(duration_us);
        const Figures run =
            loopback({all.begin(), all.begin() + static_cast<ptrdiff_t>(n)}, duration_us, sink);
        std::printf("%6zu  %5lld/%5lld us, %5.1f %% cpu    %5lld/%5lld us, %5.1f %% cpu    %.3f\n",
                    n, static_cast<long long>(bare.p50_us), static_cast<long long>(bare.p99_us),
                    bare.cpu_percent, static_cast<long long>(run.p50_us),
                    static_cast<long long>(run.p99_us), run.cpu_percent,
                    static_cast<double>(run.p50_us) / static_cast<double>(bare.p50_us));
    }
    (void)std::fclose(sink);
    return 0;
}
