// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A simulated control file served live for the control-channel tests.
#ifndef ZELKIO_TESTS_CONTROL_CONTROL_FIXTURE_H
#define ZELKIO_TESTS_CONTROL_CONTROL_FIXTURE_H

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "control_server.h"
#include "sim_root.h"

namespace zelkio::test {

class ControlChannel : public ::testing::Test {
  protected:
    explicit ControlChannel(sim::ControlConfig config = {})
        : server_(root_.path(), std::move(config)) {}

    void SetUp() override {
        root_.activate();
        server_.start();
    }

    // The process's descriptors once the server has dropped every connection
    // it accepted, so that only the client's own ones can differ.
    int settled_descriptor_count() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server_.connection_count() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(server_.connection_count(), 0U) << "a control descriptor stayed open";
        return open_descriptor_count();
    }

    SimRoot root_;
    sim::ControlServer server_;
};

}  // namespace zelkio::test

#endif
