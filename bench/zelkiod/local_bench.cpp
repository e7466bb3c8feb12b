// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkiod's local socket against the direct path, measured in one run on a
// (simulated) controller of the default model:
//
//   zelkiod_local_bench SOCKET [SAMPLES]
//
// - get round trip: a `get` of one line through zelkio's own client, beside
//   a direct read of the same word;
// - set to readback: from asking for a level until the output's readback
//   shows it, through the daemon (a `set`, then its watch event) and
//   directly (a store into the mapping, then polling the readback), on two
//   modules so that neither store undoes the other's. The samples of the
//   two alternate, each after a pause of its own length so that neither
//   keeps one phase of the driver's cycle.
// measure-under-sim.sh starts the daemon and runs this.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "common/histogram.h"
#include "common/monotonic_clock.h"
#include "daemon_client.h"
#include "zelkio.h"

namespace {

using nlohmann::json;
using zelkio::common::LatencyHistogram;
using zelkio::common::monotonic_us;
using zelkio::tool::DaemonClient;

constexpr char kDaemonLine[] = "DO1:0";  // the daemon's; its readback is what a get shows
constexpr char kDirectModule[] = "DO2";
constexpr uint32_t kDirectMask = 1;
constexpr int kDirectReads = 1000000;
// The longest pause between set-to-readback samples; each pause is a
// different fraction of it, so samples meet the cycle at every phase.
constexpr int64_t kPauseSpreadUs = 2000;
constexpr int64_t kReadbackLimitUs = 2000000;

void print(const char *what, const LatencyHistogram &h) {
    (void)std::printf("%-34s p50 %6lld us, p99 %6lld us, max %6lld us (%llu samples)\n", what,
                      static_cast<long long>(h.percentile(0.5)),
                      static_cast<long long>(h.percentile(0.99)), static_cast<long long>(h.max()),
                      static_cast<unsigned long long>(h.count()));
}

LatencyHistogram get_round_trips(DaemonClient &client, int samples) {
    LatencyHistogram trips;
    const json request = {{"op", "get"}, {"lines", {"DI1:0"}}};
    for (int i = 0; i < samples; ++i) {
        const int64_t start = monotonic_us();
        (void)client.request(request);
        trips.add(monotonic_us() - start);
    }
    return trips;
}

double direct_read_ns(const ModuleDescriptor *module) {
    uint32_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kDirectReads; ++i) {
        sum += module->readback;
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    (void)sum;
    return took.count() / kDirectReads;
}

// Through the daemon: set, then the watch event that shows the readback.
int64_t daemon_set_to_readback(DaemonClient &client, int level) {
    const int64_t start = monotonic_us();
    (void)client.request({{"op", "set"}, {"values", {{kDaemonLine, level}}}});
    for (;;) {
        const json event = *client.next_event();
        if (event.value("operand", "") == kDaemonLine && event.value("level", -1) == level) {
            return monotonic_us() - start;
        }
        if (monotonic_us() - start > kReadbackLimitUs) {
            return -1;
        }
    }
}

// Directly: one store, then polling the readback without a pause.
int64_t direct_set_to_readback(ModuleDescriptor *module, bool high) {
    const int64_t start = monotonic_us();
    const uint32_t word = module->value;
    module->value = high ? (word | kDirectMask) : (word & ~kDirectMask);
    while (((module->readback & kDirectMask) != 0) != high) {
        if (monotonic_us() - start > kReadbackLimitUs) {
            return -1;
        }
    }
    return monotonic_us() - start;
}

// A pause of a different length each time (a fixed sequence).
void pause_between_samples(int i) {
    (void)usleep(static_cast<useconds_t>((static_cast<int64_t>(i) * 7919) % kPauseSpreadUs));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        (void)std::fprintf(stderr, "usage: %s SOCKET [SAMPLES]\n", argv[0]);
        return 2;
    }
    const int samples = argc > 2 ? std::atoi(argv[2]) : 500;
    ModuleType type = 0;
    ModuleDescriptor *direct =
        zelkio_lib_init() > 0 ? GetModuleByName(kDirectModule, &type) : nullptr;
    if (direct == nullptr) {
        (void)std::fprintf(stderr, "no module %s: run under the default model\n", kDirectModule);
        return 1;
    }
    uint32_t cycle_us = 0;
    const bool have_cycle = ReadVariable("cycle_time", &cycle_us) == 1;
    try {
        DaemonClient client(argv[1]);
        print("get round trip, zelkiod", get_round_trips(client, samples * 4));
        (void)std::printf("%-34s %.1f ns\n", "get, direct read of the word",
                          direct_read_ns(direct));

        client.request({{"op", "claim"}, {"consumer", "bench"}, {"lines", {kDaemonLine}}});
        client.request({{"op", "watch"}, {"lines", {kDaemonLine}}});
        LatencyHistogram through_daemon;
        LatencyHistogram directly;
        int missed = 0;
        for (int i = 0; i < samples; ++i) {
            const bool high = i % 2 == 0;
            pause_between_samples(i);
            const int64_t daemon_us = daemon_set_to_readback(client, high ? 1 : 0);
            pause_between_samples(i + samples);
            const int64_t direct_us = direct_set_to_readback(direct, high);
            if (daemon_us < 0 || direct_us < 0) {
                ++missed;
                continue;
            }
            through_daemon.add(daemon_us);
            directly.add(direct_us);
        }
        print("set to readback, direct", directly);
        print("set to readback, zelkiod", through_daemon);
        const std::string cycle = have_cycle ? std::to_string(cycle_us) : "?";
        const std::string missing =
            missed != 0 ? ", " + std::to_string(missed) + " samples missed" : "";
        (void)std::printf(
            "%-34s p50 %+lld us, p99 %+lld us (driver cycle %s us)%s\n", "zelkiod minus direct",
            static_cast<long long>(through_daemon.percentile(0.5) - directly.percentile(0.5)),
            static_cast<long long>(through_daemon.percentile(0.99) - directly.percentile(0.99)),
            cycle.c_str(), missing.c_str());
    } catch (const std::exception &e) {
        (void)std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
