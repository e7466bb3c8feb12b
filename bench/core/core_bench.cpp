// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Module lookups and the whole initialisation (parameter parse + mapping),
// each next to the bare work it cannot avoid. Run under the simulator's
// preload (see bench/README.md): the tables live in a simulated root.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "core/driver_params.h"
#include "sim_root.h"
#include "zelkio.h"

namespace {

using zelkio::test::FakeModule;
using zelkio::test::SimRoot;

constexpr uint32_t kBase = 0x10000;
constexpr uint32_t kModules = 256;
constexpr size_t kTableBytes = size_t{kModules} * 64;

std::vector<FakeModule> bench_modules() {
    std::vector<FakeModule> modules;
    for (uint32_t i = 0; i < kModules; ++i) {
        modules.push_back({1 + i % 2, "MODULE_" + std::to_string(i), 0, 0});
    }
    return modules;
}

// One root for the whole run, published before the first benchmark.
SimRoot &bench_root() {
    static SimRoot *root = [] {
        auto *r = new SimRoot;
        r->publish_table(kBase, 64, bench_modules());
        r->activate();
        return r;
    }();
    return *root;
}

void reset_params() {
    for (DriverParam *row = params; row->name != nullptr; ++row) {
        row->found = 0;
    }
}

// Parses and maps the bench table; false (the benchmark skipped) when the
// simulated root is not reachable.
bool map_bench_table(benchmark::State &state) {
    bench_root();
    reset_params();
    zelkio::read_driver_params();
    if (ModulesInit() != static_cast<int32_t>(kModules)) {
        state.SkipWithError("initialisation failed: is the preload loaded?");
        return false;
    }
    return true;
}

void BM_GetModule(benchmark::State &state) {
    if (!map_bench_table(state)) {
        return;
    }
    uint32_t index = 0;
    ModuleType type = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetModule(index, &type));
        index = (index + 1) % kModules;
    }
}
BENCHMARK(BM_GetModule);

void BM_GetModuleByNameLast(benchmark::State &state) {
    if (!map_bench_table(state)) {
        return;
    }
    const std::string last = "MODULE_" + std::to_string(kModules - 1);
    ModuleType type = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetModuleByName(last.c_str(), &type));
    }
}
BENCHMARK(BM_GetModuleByNameLast);

void BM_Initialisation(benchmark::State &state) {
    bench_root();
    for (auto _ : state) {
        reset_params();
        benchmark::DoNotOptimize(zelkio::read_driver_params());
        benchmark::DoNotOptimize(ModulesInit());
    }
    zelkio_lib_shutdown();
}
BENCHMARK(BM_Initialisation);

// The system calls initialisation needs, on the same managed paths (so
// through the same redirection), without the library: read the control
// file, open and map the memory file.
void BM_InitialisationBareCalls(benchmark::State &state) {
    bench_root();
    char buffer[1024];
    for (auto _ : state) {
        FILE *file = std::fopen("/proc/zelk-io", "r");
        if (file == nullptr) {
            state.SkipWithError("no control file: is the preload loaded?");
            return;
        }
        while (std::fgets(buffer, 1023, file) != nullptr) {
            benchmark::DoNotOptimize(buffer);
        }
        (void)std::fclose(file);
        const int fd = open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
        void *map = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kBase);
        benchmark::DoNotOptimize(map);
        munmap(map, kTableBytes);
        close(fd);
    }
}
BENCHMARK(BM_InitialisationBareCalls);

}  // namespace

BENCHMARK_MAIN();
