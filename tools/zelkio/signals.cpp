// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "signals.h"

#include <csignal>

namespace zelkio::tool {
namespace {

// Turns SIGINT and SIGTERM into one flag that a loop polls through stop_requested(); once set it
// stays set, and volatile sig_atomic_t is a type that a handler may write.
volatile std::sig_atomic_t stop_flag = 0;

extern "C" void request_stop(int /*signal*/) {
    stop_flag = 1;
}

}  // namespace

void stop_on_signals() noexcept {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    (void)sigaction(SIGINT, &action, nullptr);
    (void)sigaction(SIGTERM, &action, nullptr);
}

bool stop_requested() noexcept {
    return stop_flag != 0;
}

}  // namespace zelkio::tool
