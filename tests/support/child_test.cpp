// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A child beside threads: forked before `start`, it runs once `start` has
// returned, under the root `start` activated, while the threads it brought
// up run here only.
#include "child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace zelkio::test {
namespace {

TEST(RunInChildAfter, BodyRunsAfterStartUnderItsRoot) {
    std::atomic<bool> stop{false};
    std::thread busy;
    run_in_child_after(
        [&] {
            ASSERT_EQ(setenv("ZELKIO_SIM_ROOT", "/started/root", 1), 0);
            busy = std::thread([&] {
                while (!stop.load()) {
                    delete new int(1);  // a thread that allocates all along
                }
            });
        },
        [] {
            const char *root = std::getenv("ZELKIO_SIM_ROOT");
            ASSERT_NE(root, nullptr);
            EXPECT_STREQ(root, "/started/root");
            for (int i = 0; i < 1000; ++i) {
                delete new int(i);
            }
        });
    stop = true;
    busy.join();
    (void)unsetenv("ZELKIO_SIM_ROOT");
}

}  // namespace
}  // namespace zelkio::test
