// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// One function per subcommand, given the command line's words and numbers
// as read. Each returns its exit status or throws UsageError (before
// touching anything) or Failure.
#ifndef ZELKIO_TOOL_COMMANDS_H
#define ZELKIO_TOOL_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "summary.h"

namespace zelkio::tool {

// inspect.cpp
int info_command(bool json);
int list_command(bool json);
int get_command(const std::vector<std::string> &operands);

// drive.cpp
// How long `set --verify` awaits the readback: as given, and in microseconds.
struct VerifyTimeout {
    std::string text;
    int64_t us = 0;
};
int set_command(const std::vector<std::string> &settings,
                const std::optional<VerifyTimeout> &verify);
int io_command(const std::string &action);
int var_command(const std::string &name, const std::optional<uint32_t> &value);
int mux_command(const std::string &pad, const std::optional<std::string> &setting);
int stats_command();

// watch.cpp
struct WatchOptions {
    std::vector<std::string> operands;
    uint32_t period_us = 1000;
    std::optional<uint32_t> count;
    bool json = false;
};
int watch_command(const WatchOptions &options);

// loopback.cpp
struct LoopbackOptions {
    std::vector<std::string> checks;
    std::optional<int64_t> duration_us;  // default 10 s
    std::optional<uint32_t> count;       // instead of a duration
    Limits limits;
    bool json = false;
    std::optional<std::string> histogram;
    bool quiet = false;
};
int loopback_command(const LoopbackOptions &options);

}  // namespace zelkio::tool

#endif
