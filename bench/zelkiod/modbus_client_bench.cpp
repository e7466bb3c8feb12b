// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Modbus TCP clients reading 64 coils (function 1) as fast as their answers
// come: CLIENTS connections on threads of their own, started together,
// REQUESTS round trips each after 100 to warm up. Prints one line: the
// round trips' p50 and p99 over all clients, the aggregate requests per
// second, and the p99 of the slowest client.
//
//   modbus_client_bench PORT CLIENTS REQUESTS

#include <modbus.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/histogram.h"
#include "common/monotonic_clock.h"

namespace {

// Each client thread connects, warms up, waits at a barrier shared with main, and then times its
// reads into a ClientRun of its own. main passes the barrier with them, notes the start, joins
// every thread and only then merges the results. One failed client makes the program exit with 1
// and print no figures, since the rest would have run under a lighter load.
constexpr int kCoils = 64;
constexpr int kWarmUp = 100;

// Written by one client thread and read by main after the join, so it needs no lock.
struct ClientRun {
    zelkio::common::LatencyHistogram round_trips;
    int64_t end_us = 0;
    bool failed = false;
};

// ok carries the first failure forward: it skips the remaining reads but not the barrier, where
// main and the other clients would otherwise wait for ever.
void run_client(int port, int requests, std::barrier<> &start, ClientRun &run) {
    modbus_t *context = modbus_new_tcp("127.0.0.1", port);
    uint8_t coils[kCoils];
    bool ok = context != nullptr && modbus_connect(context) == 0;
    for (int i = 0; ok && i < kWarmUp; ++i) {
        ok = modbus_read_bits(context, 0, kCoils, coils) == kCoils;
    }
    start.arrive_and_wait();
    for (int i = 0; ok && i < requests; ++i) {
        const int64_t sent_us = zelkio::common::monotonic_us();
        ok = modbus_read_bits(context, 0, kCoils, coils) == kCoils;
        run.round_trips.add(zelkio::common::monotonic_us() - sent_us);
    }
    run.end_us = zelkio::common::monotonic_us();
    run.failed = !ok;
    if (!ok) {
        std::fprintf(stderr, "modbus_client_bench: %s\n", modbus_strerror(errno));
    }
    if (context != nullptr) {
        modbus_close(context);
        modbus_free(context);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: modbus_client_bench PORT CLIENTS REQUESTS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int clients = std::max(1, std::atoi(argv[2]));
    const int requests = std::max(1, std::atoi(argv[3]));

    // Sized once before any thread starts, because the threads keep references to the elements and
    // a reallocation would leave them dangling.
    std::vector<ClientRun> runs(static_cast<size_t>(clients));
    // One place more than the clients, for main.
    std::barrier start(clients + 1);
    std::vector<std::thread> threads;
    for (ClientRun &run : runs) {
        threads.emplace_back([&] { run_client(port, requests, start, run); });
    }
    start.arrive_and_wait();
    const int64_t start_us = zelkio::common::monotonic_us();
    for (std::thread &thread : threads) {
        thread.join();
    }

    zelkio::common::LatencyHistogram all;
    int64_t end_us = start_us;
    int64_t slowest_p99 = 0;
    for (const ClientRun &run : runs) {
        if (run.failed) {
            return 1;
        }
        // Merges by replaying each bucket: a count of 3 adds the bucket's representative value
        // three times, so the pooled percentiles are only as fine as the buckets.
        for (uint32_t bucket = 0; bucket < zelkio::common::LatencyHistogram::kBuckets; ++bucket) {
            for (uint64_t n = 0; n < run.round_trips.bucket_count(bucket); ++n) {
                all.add(run.round_trips.representative(bucket));
            }
        }
        // The rate runs until the last client ends: 4 clients with 10000 reads each over 2 s make
        // 20000 requests/s.
        end_us = std::max(end_us, run.end_us);
        // Kept apart because pooling can hide a starved client: one of 200 holds only 0.5 % of the
        // samples.
        slowest_p99 = std::max(slowest_p99, run.round_trips.percentile(0.99));
    }
    const double seconds = static_cast<double>(end_us - start_us) / 1e6;
    std::printf("%d clients x %d reads of %d coils: p50 %lld us, p99 %lld us, %.0f requests/s, "
                "slowest client's p99 %lld us\n",
                clients, requests, kCoils, static_cast<long long>(all.percentile(0.5)),
                static_cast<long long>(all.percentile(0.99)),
                static_cast<double>(all.count()) / seconds, static_cast<long long>(slowest_p99));
    return 0;
}
