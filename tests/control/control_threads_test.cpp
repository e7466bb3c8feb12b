// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Control calls from several threads at once: each call has its own file and
// buffers, so every command arrives whole and every query reads its own reply.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "control_fixture.h"
#include "zelkio.h"

namespace zelkio::test {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 50;

TEST_F(ControlChannel, ConcurrentCallsStayApart) {
    for (int t = 0; t < kThreads; ++t) {
        server_.driver().set_variable("v" + std::to_string(t), static_cast<uint32_t>(1000 + t));
        server_.driver().set_mux_pad("pad" + std::to_string(t), "gpio" + std::to_string(t));
    }
    server_.driver().set_stats_lines({"gpio: stats"});
    const int descriptors = settled_descriptor_count();

    std::atomic<int> failures{0};
    auto worker = [&failures](int t) {
        const std::string variable = "v" + std::to_string(t);
        const std::string pad = "pad" + std::to_string(t);
        const std::string setting = "gpio" + std::to_string(t);
        FILE *sink = std::tmpfile();
        for (int round = 0; round < kRounds; ++round) {
            uint32_t value = 0;
            char *got = GetMuxPad(pad.c_str());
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
    const std::vector<std::string> record = server_.write_record();
    EXPECT_EQ(record.size(), static_cast<size_t>(kThreads * kRounds * 5));
    for (const std::string &bytes : record) {
        const bool known = bytes == "start\n" || bytes == "stop\n" || bytes == "w=0x7\n" ||
                           (bytes.size() >= 4 && (bytes.compare(bytes.size() - 3, 3, "=?\n") == 0 ||
                                                  bytes.compare(bytes.size() - 2, 2, "?\n") == 0));
        EXPECT_TRUE(known) << "torn or merged write: " << bytes;
    }
    EXPECT_EQ(settled_descriptor_count(), descriptors);
}

}  // namespace
}  // namespace zelkio::test
