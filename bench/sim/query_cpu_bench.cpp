// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The client's CPU for one ReadVariable's calls on the live control file
// (fopen "w+t", one write, fgets to the end, fclose), next to one request
// and reply over a socketpair, each with its server in a child process, so
// that the CPU time shown (the process's own) is the client's alone.
// Run under the simulator's preload, from the build directory:
//   LD_PRELOAD=sim/preload/libzelkio-sim-preload.so bench/sim/sim_query_cpu_bench
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

#include "control_server.h"
#include "sim_root.h"

namespace {

using zelkio::sim::ControlConfig;
using zelkio::sim::ControlServer;
using zelkio::test::SimRoot;

constexpr const char kControlPath[] = "/proc/zelk-io";
constexpr const char kQuery[] = "speed=?\n";
constexpr const char kReply[] = "speed=0x10\n";

// A child process that serves until the parent ends it.
class ServerChild {
  public:
    template <typename Serve>
    explicit ServerChild(Serve &&serve) {
        pid_ = fork();
        if (pid_ == 0) {
            serve();
            _exit(0);
        }
    }
    ~ServerChild() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ServerChild(const ServerChild &) = delete;
    ServerChild &operator=(const ServerChild &) = delete;

  private:
    pid_t pid_ = -1;
};

void BM_ReadVariableCalls(benchmark::State &state) {
    SimRoot root;
    root.activate();
    int ready[2];
    if (pipe(ready) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    const ServerChild child([&] {
        ControlConfig config;
        config.variables["speed"] = 0x10;
        ControlServer server(root.path(), config);
        server.start();
        (void)write(ready[1], "x", 1);
        for (;;) {
            pause();
        }
    });
    char byte = 0;
    (void)read(ready[0], &byte, 1);
    close(ready[0]);
    close(ready[1]);
    char line[1024];
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        FILE *stream = std::fopen(kControlPath, "w+t");
        if (stream == nullptr || ::write(fileno(stream), kQuery, sizeof kQuery - 1) < 0) {
            state.SkipWithError("query failed: is the preload loaded?");
            return;
        }
        while (std::fgets(line, 1023, stream) != nullptr) {
            benchmark::DoNotOptimize(line);
        }
        (void)std::fclose(stream);
    }
}

void BM_SocketPairRequestReply(benchmark::State &state) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const ServerChild child([&] {
        close(pair[0]);
        char request[64];
        while (read(pair[1], request, sizeof request) > 0) {
            (void)write(pair[1], kReply, sizeof kReply - 1);
        }
    });
    close(pair[1]);
    char reply[64];
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
        if (::write(pair[0], kQuery, sizeof kQuery - 1) < 0 ||
            ::read(pair[0], reply, sizeof reply) <= 0) {
            state.SkipWithError("socketpair round trip failed");
            return;
        }
    }
    close(pair[0]);
}

BENCHMARK(BM_ReadVariableCalls)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SocketPairRequestReply)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
