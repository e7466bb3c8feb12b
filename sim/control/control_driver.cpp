// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "control_driver.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "commands.h"

namespace zelkio::sim {

// Keeps one simulated device state behind a single mutex, and turns each write into a parsed
// command, a state change and the content that later reads of the same open file consume. The
// helpers ending in `_locked` run with mutex_ already held by write(), because the mutex is not
// recursive. The OpenFile belongs to the caller and read() changes it outside that mutex, so calls
// sharing one OpenFile have to come one at a time.
bool OpenFile::writable() const {
    // The access mode is a field to mask and compare, not a flag to test: O_RDONLY is 0 on Linux,
    // so `flags & O_RDONLY` could never be true.
    return (flags & O_ACCMODE) != O_RDONLY;
}

ControlDriver::ControlDriver(ControlConfig config) : config_(std::move(config)) {}

std::string ControlDriver::file_text() const {
    std::function<std::vector<std::string>()> source;
    std::vector<std::string> stats;
    std::string text;
    {
        const std::lock_guard lock(mutex_);
        for (const std::string &line : config_.parameter_lines) {
            text += line + '\n';
        }
        source = config_.stats_source;
        stats = config_.stats_lines;
    }
    if (source) {
        // The live source replaces the configured statistics lines rather than adding to them.
        // Parameter lines were copied earlier, so a change made while it runs shows only in the
        // next text.
        stats = source();
    }
    for (const std::string &line : stats) {
        text += line + '\n';
    }
    return text;
}

std::string ControlDriver::read(OpenFile &file, uint64_t wanted) const {
    // An empty string still counts as content, so after a command that was not understood reads
    // give end of file, not the text. Used-up content also stays in place until something resets
    // it.
    if (!file.content) {
        file.content = file_text();
        file.position = 0;
    }
    const size_t left = file.content->size() - std::min(file.position, file.content->size());
    // Compared as 64-bit values before narrowing, so a huge `wanted` cannot wrap. With 10 bytes
    // held, position 4 and `wanted` 4096, count is 6.
    const auto count = static_cast<size_t>(std::min<uint64_t>(wanted, left));
    std::string bytes = file.content->substr(file.position, count);
    file.position += count;
    return bytes;
}

// A scripted reply wins over the stored state. Otherwise a name that is not stored reaches
// reply_lines as nullopt, which keeps it distinct from a variable holding 0.
std::string ControlDriver::query_reply_locked(const Command &command) const {
    const bool pad = command.kind == CommandKind::kMuxQuery;
    const std::string script_key = pad ? "mux." + command.name : command.name;
    if (const auto script = scripted_.find(script_key); script != scripted_.end()) {
        return script->second;
    }
    std::optional<std::string> value;
    if (pad) {
        if (const auto found = config_.mux_pads.find(command.name);
            found != config_.mux_pads.end()) {
            value = found->second;
        }
    } else if (const auto found = config_.variables.find(command.name);
               found != config_.variables.end()) {
        value = hex_text(found->second);
    }
    const std::string duplicate =
        pad ? std::string(kDuplicatePadSetting) : hex_text(kDuplicateVariableValue);
    return reply_lines(config_.reply_mode, command.name, value, duplicate);
}

// Queries and unknown commands match neither branch and change nothing; a name not seen before is
// added.
void ControlDriver::carry_out_locked(const Command &command) {
    if (command.kind == CommandKind::kVariable) {
        config_.variables[command.name] = command.value;
    } else if (command.kind == CommandKind::kMux) {
        config_.mux_pads[command.name] = command.setting;
    }
}

void ControlDriver::record_locked(WriteEntry entry) {
    ++counts_.writes;
    if (entry.result < 0) {
        ++counts_.failed;
    }
    // One entry is added per call, so dropping one at the limit is enough. After 300 writes the
    // log holds the last 256 while counts_.writes says 300.
    if (writes_.size() == kWriteHistory) {
        writes_.pop_front();
    }
    writes_.push_back(std::move(entry));
}

WriteResult ControlDriver::write(OpenFile &file, const std::string &bytes) {
    WriteResult result;
    Command command;
    std::function<void(const Command &)> callback;
    {
        const std::lock_guard lock(mutex_);
        // A descriptor opened read-only gives EBADF even when another error is set. Either failure
        // leaves the file's content and position untouched.
        const int error = !file.writable() ? EBADF : write_error_;
        if (error != 0) {
            result = {-1, error};
        } else {
            command = parse_command(bytes);
            carry_out_locked(command);
            if (is_query(command.kind)) {
                // The reply is fixed here, so a variable changed before the read does not alter
                // it.
                file.content = query_reply_locked(command);
            } else if (command.kind == CommandKind::kUnknown) {
                file.content = std::string();
            } else {
                file.content.reset();
            }
            file.position = 0;
            // The short count is capped at the real length: for 8 bytes, a setting of 3 reports 3
            // and a setting of 100 reports 8.
            const size_t count =
                short_write_ ? std::min(*short_write_, bytes.size()) : bytes.size();
            result = {static_cast<int64_t>(count), 0};
            // Copied only on success, so a failed write never reaches the callback, and called
            // after the lock is released so that it may use the driver.
            callback = callback_;
        }
        // Recorded under the same lock that carried the command out, so the log order is the order
        // of effect and the callback already finds its own write there.
        record_locked({bytes, static_cast<ssize_t>(result.result), result.error});
    }
    if (callback) {
        callback(command);
    }
    return result;
}

void ControlDriver::publish_line(std::string line) {
    const std::lock_guard lock(mutex_);
    config_.parameter_lines.push_back(std::move(line));
}

// An empty prefix matches every line and so removes them all.
void ControlDriver::withdraw_line(const std::string &prefix) {
    const std::lock_guard lock(mutex_);
    std::erase_if(config_.parameter_lines,
                  [&](const std::string &line) { return line.starts_with(prefix); });
}

void ControlDriver::set_parameter_lines(std::vector<std::string> lines) {
    const std::lock_guard lock(mutex_);
    config_.parameter_lines = std::move(lines);
}

void ControlDriver::set_stats_lines(std::vector<std::string> lines) {
    const std::lock_guard lock(mutex_);
    config_.stats_lines = std::move(lines);
}

void ControlDriver::set_write_error(int error) {
    const std::lock_guard lock(mutex_);
    write_error_ = error;
}

int ControlDriver::write_error() const {
    const std::lock_guard lock(mutex_);
    return write_error_;
}

void ControlDriver::set_short_write(std::optional<size_t> count) {
    const std::lock_guard lock(mutex_);
    short_write_ = count;
}

void ControlDriver::set_reply_mode(ReplyMode mode) {
    const std::lock_guard lock(mutex_);
    config_.reply_mode = mode;
}

ReplyMode ControlDriver::reply_mode() const {
    const std::lock_guard lock(mutex_);
    return config_.reply_mode;
}

// Replaces an earlier script for the same name and lasts until the scripts are cleared; stored
// variables and pads keep their values.
void ControlDriver::script_reply(std::string query_name, std::string reply_text) {
    const std::lock_guard lock(mutex_);
    scripted_[std::move(query_name)] = std::move(reply_text);
}

void ControlDriver::clear_scripted_replies() {
    const std::lock_guard lock(mutex_);
    scripted_.clear();
}

// Sets the state directly: nothing is logged or counted, and the callback does not run.
void ControlDriver::set_variable(const std::string &name, uint32_t value) {
    const std::lock_guard lock(mutex_);
    config_.variables[name] = value;
}

std::optional<uint32_t> ControlDriver::variable(const std::string &name) const {
    const std::lock_guard lock(mutex_);
    const auto found = config_.variables.find(name);
    return found == config_.variables.end() ? std::nullopt : std::optional<uint32_t>(found->second);
}

void ControlDriver::set_mux_pad(const std::string &pad, std::string setting) {
    const std::lock_guard lock(mutex_);
    config_.mux_pads[pad] = std::move(setting);
}

std::optional<std::string> ControlDriver::mux_pad(const std::string &pad) const {
    const std::lock_guard lock(mutex_);
    const auto found = config_.mux_pads.find(pad);
    return found == config_.mux_pads.end() ? std::nullopt
                                           : std::optional<std::string>(found->second);
}

std::vector<WriteEntry> ControlDriver::write_log() const {
    const std::lock_guard lock(mutex_);
    return {writes_.begin(), writes_.end()};
}

WriteCounts ControlDriver::write_counts() const {
    const std::lock_guard lock(mutex_);
    return counts_;
}

void ControlDriver::clear_write_log() {
    const std::lock_guard lock(mutex_);
    writes_.clear();
    counts_ = {};
}

// Replaces the previous callback, and an empty function turns it off. A write that has already
// copied the old one may still call it after this returns.
void ControlDriver::on_command(std::function<void(const Command &)> callback) {
    const std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

}  // namespace zelkio::sim
