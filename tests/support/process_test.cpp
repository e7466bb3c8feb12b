// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The runner every test starts programs with, on the simulator tests' probe
// (a program of this build, so that a cross build runs it emulated): what
// goes in and comes out, and that no wait outlasts its bound.
#include "process.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelkio::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> probe(const std::vector<std::string> &verbs) {
    std::vector<std::string> argv = {build_setting("ZELKIO_TEST_PROBE")};
    argv.insert(argv.end(), verbs.begin(), verbs.end());
    return argv;
}

TEST(Process, InputEnvironmentAndBothStreams) {
    const std::string input(100000, 'i');  // more than a pipe holds
    Process p(probe({"cat", "/dev/stdin", "env", "RUNNER_TEST", "env", "HOME", "cat", "/none"}),
              {"RUNNER_TEST=given", "HOME=replaced"}, input);
    const Finished f = p.wait(60s);
    EXPECT_FALSE(f.timed_out);
    EXPECT_EQ(f.shell_status(), 1) << f.err;
    EXPECT_EQ(f.out, input + "given\nreplaced\n");
    EXPECT_EQ(f.err.rfind("/none: ", 0), 0U) << f.err;
    EXPECT_EQ(run_process(probe({"cat", "/dev/stdin"}), {}).out, "") << "no input: end of file";
}

TEST(Process, StatusesAsAShellShowsThem) {
    EXPECT_EQ(run_process(probe({"exit", "3"}), {}).shell_status(), 3);
    const Finished killed = run_process(probe({"kill"}), {});
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_EQ(killed.shell_status(), 128 + SIGTERM);
}

TEST(Process, WaitsEndAtTheirBound) {
    // The program would sleep 60 s; the bounds are a fraction of that.
    const auto start = std::chrono::steady_clock::now();
    Process p(probe({"ready", "sleep", "60"}), {});
    EXPECT_TRUE(p.collect_until([](const std::string &out) { return out == "ready\n"; }, 20s));
    EXPECT_FALSE(p.collect_until([](const std::string &out) { return out.size() > 6; }, 200ms));
    const Finished f = p.wait(500ms);
    EXPECT_TRUE(f.timed_out);
    EXPECT_EQ(f.signal, SIGKILL);
    EXPECT_EQ(f.out, "ready\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
}

}  // namespace
}  // namespace zelkio::test
