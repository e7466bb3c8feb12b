// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A command round trip through the simulated control file next to the bare
// open/write/close of a regular file, a query round trip, and split_eql per
// line. Run under the simulator's preload, from the build directory:
//   LD_PRELOAD=sim/preload/libzelkio-sim-preload.so bench/control/control_bench
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "control_server.h"
#include "sim_root.h"
#include "zelkio.h"

namespace {

using zelkio::sim::ControlConfig;
using zelkio::sim::ControlServer;
using zelkio::test::SimRoot;

// One root and one server for the whole run.
ControlServer &bench_server() {
    static ControlServer *server = [] {
        auto *root = new SimRoot;
        root->activate();
        ControlConfig config;
        config.variables["speed"] = 0x1234;
        auto *s = new ControlServer(root->path(), config);
        s->start();
        return s;
    }();
    return *server;
}

// Keeps the server's write record from growing over a long run; the cost is
// spread over many rounds.
void trim_record(ControlServer &server, size_t rounds) {
    if (rounds % 4096 == 0) {
        server.clear_write_record();
    }
}

void BM_StartIO_Simulator(benchmark::State &state) {
    ControlServer &server = bench_server();
    if (StartIO() != 1) {
        state.SkipWithError("StartIO failed: is the preload loaded?");
        return;
    }
    size_t rounds = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        benchmark::DoNotOptimize(StartIO());
        trim_record(server, ++rounds);
    }
}
BENCHMARK(BM_StartIO_Simulator);

// The floor of any command: the three system calls on a regular file.
void BM_OpenWriteClose_RegularFile(benchmark::State &state) {
    char path[] = "/tmp/zelkio-bench-XXXXXX";
    const int keep = mkstemp(path);
    if (keep < 0) {
        state.SkipWithError("mkstemp failed");
        return;
    }
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        const int fd = ::open(path, O_RDWR);
        benchmark::DoNotOptimize(::write(fd, "start\n", 6));
        ::close(fd);
    }
    ::close(keep);
    ::unlink(path);
}
BENCHMARK(BM_OpenWriteClose_RegularFile);

void BM_ReadVariable_Simulator(benchmark::State &state) {
    ControlServer &server = bench_server();
    uint32_t value = 0;
    if (ReadVariable("speed", &value) != 1) {
        state.SkipWithError("ReadVariable failed: is the preload loaded?");
        return;
    }
    size_t rounds = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        benchmark::DoNotOptimize(ReadVariable("speed", &value));
        trim_record(server, ++rounds);
    }
}
BENCHMARK(BM_ReadVariable_Simulator);

void BM_SplitEql(benchmark::State &state, const std::string &line) {
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        char *key = nullptr;
        char *value = nullptr;
        benchmark::DoNotOptimize(split_eql(line.c_str(), &key, &value));
        std::free(key);
        std::free(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK_CAPTURE(BM_SplitEql, reply, std::string("  speed = 0x10 \n"));
BENCHMARK_CAPTURE(BM_SplitEql, no_equals, std::string("gpio: in 3 out 5 legend 7\n"));
BENCHMARK_CAPTURE(BM_SplitEql, long_piece, std::string(500, 'k') + "=" + std::string(521, 'v'));

}  // namespace

BENCHMARK_MAIN();
