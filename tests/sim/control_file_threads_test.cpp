// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Many threads opening, writing and querying the live control file at once,
// while the test thread changes the server: every exchange must get its own
// answer and leave exactly its own record.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control_file_client.h"
#include "control_server.h"
#include "sim_root.h"

namespace zelkio::test {
namespace {

using sim::Command;
using sim::ControlConfig;
using sim::ControlServer;

constexpr int kThreads = 16;
constexpr int kRounds = 40;

TEST(LiveControlFileThreads, ConcurrentExchangesEachGetTheirOwnAnswer) {
    SimRoot root;
    root.activate();
    ControlConfig config;
    config.parameter_lines = {"base=0x10000", "size=4096"};
    // One variable per thread keeps the writers apart, so a reply that reaches the wrong thread
    // shows up as a wrong name.
    for (int t = 0; t < kThreads; ++t) {
        config.variables["v" + std::to_string(t)] = 0;
    }
    ControlServer server(root.path(), config);
    std::atomic<int> commands{0};
    server.on_command([&commands](const Command &) { ++commands; });
    server.start();
    // Counted once the server runs, so its own descriptors belong to the baseline and the last
    // check sees only what the exchanges left open.
    const int descriptors_before = open_descriptor_count();

    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const std::string name = "v" + std::to_string(t);
            for (int round = 1; round <= kRounds; ++round) {
                char command[64];
                const int length = std::snprintf(command, sizeof command, "%s=0x%x\n", name.c_str(),
                                                 static_cast<unsigned>(round));
                const bool wrote = write_command(command).result == length;
                // The query must follow this thread's own write: in round 10, thread 3 writes
                // "v3=0xa" and has to read the same text back.
                const QueryOutcome reply = query(name + "=?\n");
                char expected[64];
                (void)std::snprintf(expected, sizeof expected, "%s=0x%x\n", name.c_str(),
                                    static_cast<unsigned>(round));
                const bool answered = reply.lines == std::vector<std::string>{expected};
                // The test thread publishes and withdraws a line meanwhile.
                const std::string text = read_with_fopen("rt");
                // "extra" comes and goes as a whole line, so only these two texts are valid; a
                // partial line or a second copy counts as a failure.
                const bool read = text == "base=0x10000\nsize=4096\n" ||
                                  text == "base=0x10000\nsize=4096\nextra=1\n";
                // A round adds at most one failure, however many of its three exchanges went
                // wrong.
                if (!wrote || !answered || !read) {
                    ++failures;
                }
            }
        });
    }
    // Faults switched while the exchanges run must not tear any of them.
    for (int i = 0; i < 50; ++i) {
        server.driver().publish_line("extra=1");
        server.driver().withdraw_line("extra");
        server.driver().set_reply_mode(sim::ReplyMode::kNormal);
        (void)server.write_record();
    }
    // The joins must come before the totals are read, and before `failures`, which the threads
    // hold by reference, goes out of scope.
    for (std::thread &thread : threads) {
        thread.join();
    }

    EXPECT_EQ(failures.load(), 0);
    // 16 threads times 40 rounds makes 640 rounds. A round has one assignment and one query, hence
    // 1280 commands and writes; reading the text adds a third open, hence 1920 opens.
    EXPECT_EQ(commands.load(), 2 * kThreads * kRounds);
    EXPECT_EQ(server.write_counts().writes, static_cast<uint64_t>(2 * kThreads * kRounds));
    EXPECT_EQ(server.open_count(), static_cast<size_t>(3 * kThreads * kRounds));
    for (int t = 0; t < kThreads; ++t) {
        // Round 40 comes last in its thread, so that value must remain.
        EXPECT_EQ(server.driver().variable("v" + std::to_string(t)),
                  static_cast<uint32_t>(kRounds));
    }
    EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

}  // namespace
}  // namespace zelkio::test
