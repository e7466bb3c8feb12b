// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// One function per subcommand, given the command line's words and numbers
// as read. Each returns its exit status or throws common::UsageError
// (before anything is written) or another exception for a failure.
#ifndef ZELKIO_SIM_CLI_COMMANDS_H
#define ZELKIO_SIM_CLI_COMMANDS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/emulation.h"

namespace zelkio::sim {

// run.cpp
struct RunOptions {
    std::optional<std::string> model;  // default: the bundled model
    std::vector<std::string> command;  // PROGRAM [ARGS...]
    Emulation emulation;
};
int run_command(const RunOptions &options);

// serve.cpp
int serve_command(const std::optional<std::string> &model, const std::string &root);

// factory_image.cpp
struct FactoryImageOptions {
    std::string info;  // the XML document's file
    size_t size = 0;   // of the partition
    bool raw = false;  // written even when it is not well-formed XML
    std::string output;
};
int factory_image_command(const FactoryImageOptions &options);
// "64k", "1M", "0x10000", "65536": a partition size in bytes, at most
// kMaxPartitionSize; nothing when the text is none of these.
std::optional<size_t> partition_size(const std::string &text);

}  // namespace zelkio::sim

#endif
