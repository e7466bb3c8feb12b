// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A control-file round trip (open, one write, close) through the simulated
// controller, next to the same round trip on a regular file in the same run,
// and a query round trip (fopen "w+t", write, fgets to the end, fclose).
// Run under the simulator's preload, from the build directory:
//   LD_PRELOAD=sim/preload/libzelkio-sim-preload.so bench/sim/sim_control_file_bench
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "control_server.h"
#include "sim_root.h"

namespace {

using zelkio::sim::ControlConfig;
using zelkio::sim::ControlServer;
using zelkio::test::SimRoot;

constexpr const char kControlPath[] = "/proc/zelk-io";
constexpr const char kCommand[] = "start\n";
constexpr size_t kCommandLength = sizeof kCommand - 1;
// The write record is cleared this often, so that it stays small.
constexpr size_t kRecordRounds = 4096;

struct Bench {
    SimRoot root;
    ControlServer server{root.path(), [] {
                             ControlConfig config;
                             config.variables["speed"] = 0x10;
                             return config;
                         }()};
    Bench() {
        root.activate();
        server.start();
    }
};

Bench &bench() {
    static auto *instance = new Bench;  // outlives every benchmark
    return *instance;
}

// open, one write, close: false when any step failed.
bool round_trip(const char *path) {
    const int fd = ::open(path, O_RDWR);
    if (fd < 0) {
        return false;
    }
    const bool wrote =
        ::write(fd, kCommand, kCommandLength) == static_cast<ssize_t>(kCommandLength);
    ::close(fd);
    return wrote;
}

void BM_ControlFileRoundTrip(benchmark::State &state) {
    Bench &b = bench();
    size_t rounds = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        if (!round_trip(kControlPath)) {
            state.SkipWithError("control file round trip failed: is the preload loaded?");
            return;
        }
        if (++rounds % kRecordRounds == 0) {
            b.server.clear_write_record();
        }
    }
}

void BM_RegularFileRoundTrip(benchmark::State &state) {
    const std::string path = (bench().root.path() / "regular").string();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::write(fd, kCommand, kCommandLength) < 0) {
            state.SkipWithError("regular file round trip failed");
            return;
        }
        ::close(fd);
    }
}

void BM_ControlFileQuery(benchmark::State &state) {
    Bench &b = bench();
    size_t rounds = 0;
    char line[1024];
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        FILE *stream = std::fopen(kControlPath, "w+t");
        if (stream == nullptr || ::write(fileno(stream), "speed=?\n", 8) != 8) {
            state.SkipWithError("query failed: is the preload loaded?");
            return;
        }
        while (std::fgets(line, 1023, stream) != nullptr) {
            benchmark::DoNotOptimize(line);
        }
        (void)std::fclose(stream);
        if (++rounds % kRecordRounds == 0) {
            b.server.clear_write_record();
        }
    }
}

BENCHMARK(BM_ControlFileRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RegularFileRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ControlFileQuery)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
