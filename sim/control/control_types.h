// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What the simulated driver's control file deals in: how queries are
// answered, one command as the driver understood it, one write on the
// record, and the file's starting configuration. Shared by the driver's
// rules, the server and the model, none of which needs the others for it.
#ifndef ZELKIO_SIM_CONTROL_CONTROL_TYPES_H
#define ZELKIO_SIM_CONTROL_CONTROL_TYPES_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zelkio::sim {

// How queries are answered when no scripted reply is set for them; the exact
// lines of each mode are listed with reply_lines() in commands.h.
enum class ReplyMode {
    kNormal,          // the key line alone
    kNone,            // nothing: end of file at once
    kExtraLines,      // unrelated lines before and after the key line
    kDuplicateLines,  // the key line, then the key again with another value
    kLongLines,       // lines longer than 1022 bytes around the key line
};

struct ControlConfig {
    // Served verbatim, each followed by '\n', before the statistics lines
    // (e.g. "base=0x10000"). publish_line/withdraw_line change them.
    std::vector<std::string> parameter_lines;
    // Statistics lines, used when stats_source is not set.
    std::vector<std::string> stats_lines;
    // Live statistics lines, asked for on every read of the file from its
    // start (called on the server's thread).
    std::function<std::vector<std::string>()> stats_source;
    std::map<std::string, uint32_t> variables;
    std::map<std::string, std::string> mux_pads;
    ReplyMode reply_mode = ReplyMode::kNormal;
    // Starts absent when false: the socket is bound by set_present(true).
    bool present = true;
};

enum class CommandKind { kStart, kStop, kMux, kVariable, kQuery, kMuxQuery, kUnknown };

// One command as the driver understood it.
struct Command {
    CommandKind kind = CommandKind::kUnknown;
    std::string name;     // variable or pad name; empty for start/stop/unknown
    std::string text;     // the bytes written, exactly
    uint32_t value = 0;   // kVariable: the value written
    std::string setting;  // kMux: the setting given to the pad
};

inline bool is_query(CommandKind kind) {
    return kind == CommandKind::kQuery || kind == CommandKind::kMuxQuery;
}

// One write the control file received, and what it answered.
struct WriteEntry {
    std::string bytes;   // exactly what was written
    ssize_t result = 0;  // the write's result: length, short count, or -1
    int error = 0;       // errno with result -1, else 0
};

}  // namespace zelkio::sim

#endif
