// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio watch, which writes until it is stopped, on an output it cannot
// write (a full disk): it ends at the first line that did not arrive.
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "under_sim.h"

namespace zelkio::tool::test {
namespace {

using namespace std::chrono_literals;
using zelkio::test::build_setting;
using zelkio::test::Finished;
using zelkio::test::Process;
using zelkio::test::run_process;
using zelkio::test::ServedSim;

// However long a busy machine or qemu-arm takes to start the watch.
constexpr auto kStartBound = 60s;

TEST(WatchOutput, AWriteThatFailsEndsTheWatchWithStatusOne) {
    constexpr char kFull[] = "/dev/full";  // every write fails with ENOSPC
    if (build_setting("ZELKIO_SIM_PATH").empty() || access(kFull, W_OK) != 0) {
        GTEST_SKIP() << "needs zelkio-sim and " << kFull;
    }
    const struct {
        const char *label;
        std::vector<std::string> args;
    } cases[] = {
        {"text", {"watch", "DI1:0"}},
        {"JSON lines", {"watch", "--json", "DI1:0"}},
    };
    for (const auto &c : cases) {
        const ServedSim served(model("model.toml"));
        ASSERT_TRUE(served.up()) << c.label;
        Process watch(zelkio_argv(c.args), served.env(), {}, kFull);
        // DO1:0 drives DI1:0 through a wire. The changes go on until the
        // watch ends: the first it sees after its start cannot be written.
        const auto until = std::chrono::steady_clock::now() + kStartBound;
        bool ended = false;
        for (int level = 1; !ended && std::chrono::steady_clock::now() < until; level ^= 1) {
            const std::string set = "DO1:0=" + std::to_string(level);
            ASSERT_EQ(run_process(zelkio_argv({"set", set}), served.env()).status, 0) << c.label;
            ended = watch.closed_within(200ms);
        }
        const Finished f = watch.wait(10s);
        EXPECT_TRUE(ended) << c.label << ": still watching after its writes failed";
        EXPECT_EQ(f.shell_status(), 1) << c.label;
        EXPECT_EQ(f.err, "zelkio: write error: No space left on device\n") << c.label;
    }
}

}  // namespace
}  // namespace zelkio::tool::test
