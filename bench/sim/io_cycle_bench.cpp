// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The simulated driver's I/O cycle in real time: how late each 1 ms cycle
// starts and how much of a core the controller takes, idle and with a
// program toggling two outputs (every 25 ms, more often than quorb with a
// check on each of their lines; and every 2 ms, a change picked up at every
// other cycle). Goals: p99 lateness at most
// 50 us, at most 5 % of a core.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "controller.h"
#include "model/model.h"

namespace {

using namespace std::chrono_literals;

double seconds_of(const timeval &tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// Runs the default model for `window`; with `toggle`, this thread flips an
// output line every `toggle` as a program would. Reports the controller's
// share of a core (the process less this thread) and the cycle lateness.
void run_controller(benchmark::State &state, bool realtime, std::chrono::microseconds toggle) {
    constexpr auto kWindow = 3s;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): one timed run
        zelkio::sim::Model model = zelkio::sim::default_model();
        model.realtime = realtime;
        zelkio::sim::Controller sim(std::move(model));
        const double process_before = cpu_seconds(RUSAGE_SELF);
        const double own_before = cpu_seconds(RUSAGE_THREAD);
        const auto start = std::chrono::steady_clock::now();
        uint32_t level = 0;
        while (std::chrono::steady_clock::now() - start < kWindow) {
            if (toggle.count() == 0) {
                std::this_thread::sleep_for(kWindow);
                continue;
            }
            level ^= 0x3;
            sim.write_value(0, level);
            sim.write_value(2, level);
            std::this_thread::sleep_for(toggle);
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double controller_cpu =
            (cpu_seconds(RUSAGE_SELF) - process_before) - (cpu_seconds(RUSAGE_THREAD) - own_before);
        const zelkio::sim::CycleStatistics s = sim.statistics();
        state.counters["cpu_percent"] = 100.0 * controller_cpu / wall;
        state.counters["p99_late_us"] = s.p99_late_us;
        state.counters["max_late_us"] = s.max_late_us;
        state.counters["late_percent"] =
            100.0 * static_cast<double>(s.late_cycles) / static_cast<double>(s.cycles);
        state.counters["cycles"] = static_cast<double>(s.cycles);
        state.counters["skipped"] = static_cast<double>(s.skipped_cycles);
        state.counters["changes"] = static_cast<double>(s.changes);
    }
}

// Argument: real-time scheduling for the cycle (1) or not (0, the default).
void BM_IoCycleIdle(benchmark::State &state) {
    run_controller(state, state.range(0) != 0, 0us);
}
// Argument: the toggling period in microseconds.
void BM_IoCycleToggling(benchmark::State &state) {
    run_controller(state, false, std::chrono::microseconds(state.range(0)));
}

BENCHMARK(BM_IoCycleIdle)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_IoCycleToggling)
    ->Arg(25000)
    ->Arg(2000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
