// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The simulated driver's rules for its control file, apart from how bytes
// travel: what a read of an open file yields, what a write does and
// answers, what a query replies, and the fault switches. Every method may be
// called from any thread.
#ifndef ZELKIO_SIM_CONTROL_CONTROL_DRIVER_H
#define ZELKIO_SIM_CONTROL_CONTROL_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control_types.h"

namespace zelkio::sim {

// One open file description of the control file, as procfs keeps it.
struct OpenFile {
    int flags = 0;  // the open(2) flags
    // What reads yield from `position` on; none: the file's text, taken
    // afresh at the next read. A command brings the text back, a query its
    // reply lines, anything not understood an empty reply.
    std::optional<std::string> content;
    size_t position = 0;

    bool writable() const;
};

// A write's result as write() returns it.
struct WriteResult {
    int64_t result = 0;  // length, short count, or -1
    int32_t error = 0;   // errno with result -1
};

// How many of the latest writes the driver keeps (a record of every write
// would grow for as long as the controller runs): enough for a test's
// exchange or a panel's recent history.
inline constexpr size_t kWriteHistory = 256;

// Every write since the record was last cleared, counted.
struct WriteCounts {
    uint64_t writes = 0;
    uint64_t failed = 0;  // those that returned -1
};

class ControlDriver {
  public:
    explicit ControlDriver(ControlConfig config);

    // The parameter lines, then the statistics lines (the live source is
    // asked without the lock, so that it may call back into the driver).
    std::string file_text() const;
    // Up to `wanted` bytes from the file's position, which moves on; empty
    // at the end of what the file holds.
    std::string read(OpenFile &file, uint64_t wanted) const;
    // One command: carried out, recorded and answered as the driver does.
    WriteResult write(OpenFile &file, const std::string &bytes);

    // Appends a parameter line (served from the next read on).
    void publish_line(std::string line);
    // Removes every parameter line that begins with `prefix`.
    void withdraw_line(const std::string &prefix);
    void set_parameter_lines(std::vector<std::string> lines);
    void set_stats_lines(std::vector<std::string> lines);

    // 0: writes succeed. Otherwise every write fails with -1 and this errno
    // (the write is still recorded, the command is not carried out).
    void set_write_error(int error);
    int write_error() const;
    // Set: every write reports this count (0 included) instead of its
    // length; the command is still carried out. nullopt: full length.
    void set_short_write(std::optional<size_t> count);
    void set_reply_mode(ReplyMode mode);
    ReplyMode reply_mode() const;
    // Replies to a query with exactly `reply_text`, whatever the reply mode.
    // `query_name` is the variable name for "<name>=?" and "mux.<pad>" for a
    // pad query "mux.<pad>?".
    void script_reply(std::string query_name, std::string reply_text);
    void clear_scripted_replies();

    void set_variable(const std::string &name, uint32_t value);
    std::optional<uint32_t> variable(const std::string &name) const;
    void set_mux_pad(const std::string &pad, std::string setting);
    std::optional<std::string> mux_pad(const std::string &pad) const;
    // The latest kWriteHistory writes, oldest first, and the count of all.
    std::vector<WriteEntry> write_log() const;
    WriteCounts write_counts() const;
    void clear_write_log();
    void on_command(std::function<void(const Command &)> callback);

  private:
    std::string query_reply_locked(const Command &command) const;
    void carry_out_locked(const Command &command);
    void record_locked(WriteEntry entry);

    mutable std::mutex mutex_;
    ControlConfig config_;
    std::map<std::string, std::string> scripted_;
    int write_error_ = 0;
    std::optional<size_t> short_write_;
    std::deque<WriteEntry> writes_;
    WriteCounts counts_;
    std::function<void(const Command &)> callback_;
};

}  // namespace zelkio::sim

#endif
