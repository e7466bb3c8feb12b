// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Control calls from several threads at once: each call has its own file and
// buffers, so every command arrives whole and every query reads its own reply.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control_fixture.h"
#include "zelkio.h"

namespace zelkio::test {
namespace {

using ::testing::IsEmpty;

// Eight threads run the same mix of commands, queries and statistics against one server, each
// thread with its own variable, pad and expected values. Worker threads only count failures; the
// assertions run in the main thread after the joins. A handler on the server checks each command
// as it arrives and collects any whose text is not expected.
constexpr int kThreads = 8;
constexpr int kRounds = 50;

TEST_F(ControlChannel, ConcurrentCallsStayApart) {
    for (int t = 0; t < kThreads; ++t) {
        // Each thread gets a different value, so a reply that reached the wrong thread shows:
        // thread 3 must read 1003 and "gpio3".
        server_.driver().set_variable("v" + std::to_string(t), static_cast<uint32_t>(1000 + t));
        server_.driver().set_mux_pad("pad" + std::to_string(t), "gpio" + std::to_string(t));
    }
    server_.driver().set_stats_lines({"gpio: stats"});
    const int descriptors = settled_descriptor_count();

    // Every write is checked as it arrives: the record keeps only the latest.
    std::mutex torn_mutex;
    std::vector<std::string> torn;
    server_.on_command([&](const sim::Command &command) {
        const std::string &bytes = command.text;
        // Fixed commands are compared whole; queries differ by thread and are recognised by their
        // ending.
        const bool known = bytes == "start\n" || bytes == "stop\n" || bytes == "w=0x7\n" ||
                           (bytes.size() >= 4 && (bytes.compare(bytes.size() - 3, 3, "=?\n") == 0 ||
                                                  bytes.compare(bytes.size() - 2, 2, "?\n") == 0));
        if (!known) {
            const std::lock_guard lock(torn_mutex);
            torn.push_back(bytes);
        }
    });

    std::atomic<int> failures{0};
    auto worker = [&failures](int t) {
        const std::string variable = "v" + std::to_string(t);
        const std::string pad = "pad" + std::to_string(t);
        const std::string setting = "gpio" + std::to_string(t);
        FILE *sink = std::tmpfile();
        for (int round = 0; round < kRounds; ++round) {
            uint32_t value = 0;
            // Called outside the chain below, so the pointer is known and can be freed even when
            // the chain stops early.
            char *got = GetMuxPad(pad.c_str());
            // The first failing call skips the rest of the round, which counts as one failure.
            const bool ok = StartIO() == 1 && WriteVariable("w", 7) == 1 &&
                            ReadVariable(variable.c_str(), &value) == 1 &&
                            value == static_cast<uint32_t>(1000 + t) && got != nullptr &&
                            setting == got && zelkio_show_stats(sink) == 0 && StopIO() == 1;
            std::free(got);
            if (!ok) {
                ++failures;
            }
        }
        if (sink != nullptr) {
            static_cast<void>(std::fclose(sink));
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(worker, t);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }

    EXPECT_EQ(failures.load(), 0);
    // A round makes five writes: the pad query, start, w, the variable query and stop. That gives
    // 8 * 50 * 5 = 2000; statistics write nothing.
    EXPECT_EQ(server_.write_counts().writes, static_cast<uint64_t>(kThreads * kRounds * 5));
    EXPECT_THAT(torn, IsEmpty()) << "torn or merged writes";
    EXPECT_EQ(settled_descriptor_count(), descriptors);
}

}  // namespace
}  // namespace zelkio::test
