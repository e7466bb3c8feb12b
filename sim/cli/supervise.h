// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Running a program under the simulated controller and waiting for signals,
// for the `run` and `serve` commands.
#ifndef ZELKIO_SIM_CLI_SUPERVISE_H
#define ZELKIO_SIM_CLI_SUPERVISE_H

#include <string>
#include <vector>

namespace zelkio::sim {

// Blocks SIGINT, SIGTERM and SIGCHLD in the calling thread and in every
// thread it starts afterwards, so that they are taken by the waits below
// and never end a helper thread's process halfway. Call before starting
// the controller.
void block_supervised_signals();

// Runs `command` (PATH searched) with `environment` entries ("NAME=value")
// replacing or adding to this process's environment. SIGINT and SIGTERM
// sent to this process go on to the program, except those the terminal
// sends to the whole foreground group, which it has had already. Returns the
// program's exit status, or 128 + the signal that ended it. Throws
// std::runtime_error when the program cannot be started.
int run_supervised(const std::vector<std::string> &command,
                   const std::vector<std::string> &environment);

// Waits until SIGINT or SIGTERM arrives.
void wait_for_termination();

}  // namespace zelkio::sim

#endif
