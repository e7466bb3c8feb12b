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

#include "daemon_client.h"
#include "summary.h"
#include "watcher.h"

namespace zelkio::tool {

// inspect.cpp
int info_command(bool json);
int list_command(bool json);
// get, set and watch take the route to the modules (daemon_client.h).
int get_command(const std::vector<std::string> &operands, bool json, const DaemonRoute &route);

// drive.cpp
// `verify_us`: how long `set --verify` awaits the readback.
int set_command(const std::vector<std::string> &settings, const std::optional<int64_t> &verify_us,
                const DaemonRoute &route);
int io_command(const std::string &action);
// A write prints nothing, with or without `json`.
int var_command(const std::string &name, const std::optional<uint32_t> &value, bool json);
int mux_command(const std::string &pad, const std::optional<std::string> &setting, bool json);
int stats_command(bool json);

// watch.cpp
struct WatchOptions {
    std::vector<std::string> operands;
    uint32_t period_us = 1000;
    std::optional<uint32_t> count;
    bool json = false;
    EdgeFilter edges;
    DaemonRoute route;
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
