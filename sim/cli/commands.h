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
#include "http/http_interface.h"

namespace zelkio::sim {

// run.cpp
struct RunOptions {
    std::optional<std::string> model;  // default: the bundled model
    std::vector<std::string> command;  // PROGRAM [ARGS...]
    Emulation emulation;
    std::optional<http::TcpAddress> http;  // the panel's port, if any
};
int run_command(const RunOptions &options);

// serve.cpp
struct ServeOptions {
    std::optional<std::string> model;
    std::string root;
    std::optional<http::TcpAddress> http;
};
int serve_command(const ServeOptions &options);

// remote.cpp: input and fault, sent to the controller in `root`.
struct RemoteOptions {
    std::optional<std::string> root;  // --root, else ZELKIO_SIM_ROOT
    std::vector<std::string> words;   // the operands
};
int input_command(const RemoteOptions &options);
// words: the fault's name (fault_usage()) and its operands.
int fault_command(const RemoteOptions &options);
// One line per fault: "  zelkio-sim fault stuck MOD:BIT on|off".
std::string fault_usage();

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
