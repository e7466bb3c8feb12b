// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkiod's settings: the defaults, then the configuration file
// (/etc/zelkio/zelkiod.toml or --config), then the command line, each
// overriding the one before. A bad value anywhere is a UsageError naming
// where it came from.
#ifndef ZELKIOD_OPTIONS_H
#define ZELKIOD_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"

namespace zelkio::daemon {

inline constexpr char kProgram[] = "zelkiod";
inline constexpr char kDefaultConfigPath[] = "/etc/zelkio/zelkiod.toml";

// An IPv4 network, ADDR/BITS (ADDR alone: /32). Addresses in host order.
struct Network {
    std::string text;  // as written
    uint32_t address = 0;
    uint32_t prefix_length = 32;

    bool contains(uint32_t host_address) const;
};

struct ModbusOptions {
    bool enabled = false;  // --modbus, or listen in [modbus]
    std::string address = "127.0.0.1";
    uint16_t port = 502;         // 0: any free port, which the server logs
    bool write = false;          // --modbus-write; read-only otherwise
    std::vector<Network> allow;  // empty: every client
    uint32_t max_clients = 16;
    int64_t timeout_us = 60'000'000;  // idle time after which a connection is closed
};

struct Options {
    std::string socket = kDaemonSocket;
    int64_t period_us = 1000;  // of the I/O loop
    bool foreground = false;
    std::string client_group = "zelkio";        // may claim and set outputs
    std::string admin_group;                    // may send driver commands; empty: root only
    std::string socket_group;                   // owns the socket; empty: client_group
    std::vector<uint32_t> analog_output_types;  // type words served as analog outputs
    uint32_t max_clients_per_user = 32;         // local connections of one uid but root's
    uint32_t client_memory_mib = 32;            // buffers the local clients share
    ModbusOptions modbus;
};

struct Invocation {
    Options options;
    bool print_config = false;
    std::optional<int> exit_status;  // set when the command line was all (--help, a mistake)
};

// Reads the command line and the configuration file it names (the default
// one only when it exists). Throws UsageError.
Invocation read_invocation(int argc, char **argv);

// The effective configuration as a configuration file.
std::string config_text(const Options &options);

// ADDR:PORT, :PORT or PORT (address 127.0.0.1). Throws UsageError naming
// `where`.
void read_listen_address(const std::string &text, const std::string &where, ModbusOptions &modbus);
Network read_network(const std::string &text, const std::string &where);

}  // namespace zelkio::daemon

#endif
