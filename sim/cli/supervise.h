// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Running a program under the simulated controller and waiting for signals,
// for the `run` and `serve` commands.
#ifndef ZELKIO_SIM_CLI_SUPERVISE_H
#define ZELKIO_SIM_CLI_SUPERVISE_H

#include <stdexcept>
#include <string>
#include <vector>

namespace zelkio::sim {

// A program that could not be started; what() is "cannot run PROGRAM:
// reason". Its exit status is the one env(1), timeout(1) and nohup(1) give.
class CannotRun : public std::runtime_error {
  public:
    CannotRun(const std::string &program, int error);
    // 127 when the program was not found, 126 when it cannot be executed.
    int exit_status() const { return exit_status_; }

  private:
    int exit_status_;
};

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
// CannotRun when the exec fails, std::runtime_error when nothing could be
// tried.
int run_supervised(const std::vector<std::string> &command,
                   const std::vector<std::string> &environment);

// Waits until SIGINT or SIGTERM arrives.
void wait_for_termination();

}  // namespace zelkio::sim

#endif
