// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// One function per subcommand. Each returns its exit status or throws
// UsageError (before touching anything) or Failure.
#ifndef ZELKIO_TOOL_COMMANDS_H
#define ZELKIO_TOOL_COMMANDS_H

#include <optional>
#include <string>
#include <vector>

namespace zelkio::tool {

// inspect.cpp
int info_command(bool json);
int list_command(bool json);
int get_command(const std::vector<std::string> &operands);

// drive.cpp
// `verify_timeout`: seconds as given, when the readback is to be awaited.
int set_command(const std::vector<std::string> &settings,
                const std::optional<std::string> &verify_timeout);
int io_command(const std::string &action);
int var_command(const std::string &name, const std::optional<std::string> &value);
int mux_command(const std::string &pad, const std::optional<std::string> &setting);
int stats_command();

// watch.cpp
struct WatchOptions {
    std::vector<std::string> operands;
    std::string period_us = "1000";
    std::optional<std::string> count;
    bool json = false;
};
int watch_command(const WatchOptions &options);

// loopback.cpp
struct LoopbackOptions {
    std::vector<std::string> checks;
    std::optional<std::string> duration_s;
    std::optional<std::string> count;
    std::optional<std::string> max_output_us;
    std::optional<std::string> max_input_us;
    bool json = false;
    std::optional<std::string> histogram;
    bool quiet = false;
};
int loopback_command(const LoopbackOptions &options);

}  // namespace zelkio::tool

#endif
