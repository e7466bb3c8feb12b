// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "commands.h"

#include <cstdio>

#include "common/whole_number.h"

namespace zelkio::sim {
namespace {

constexpr std::string_view kMuxPrefix = "mux.";
constexpr std::string_view kQuerySuffix = "=?";

// The text keeps the bytes exactly as received, trailing line feed included; named() builds on
// this, so recognised commands carry them too.
Command unknown(std::string_view bytes) {
    Command command;
    command.kind = CommandKind::kUnknown;
    command.text = std::string(bytes);
    return command;
}

Command named(std::string_view bytes, CommandKind kind, std::string_view name) {
    Command command = unknown(bytes);
    command.kind = kind;
    command.name = std::string(name);
    return command;
}

// "mux.<pad>?" or "mux.<pad>=<setting>", `body` without the prefix.
Command parse_mux(std::string_view bytes, std::string_view body) {
    // The size test demands a pad name: "P1?" asks for "P1", while a lone "?" falls through and
    // ends as unknown.
    if (body.size() > 1 && body.back() == '?') {
        return named(bytes, CommandKind::kMuxQuery, body.substr(0, body.size() - 1));
    }
    // The first equals sign splits, so a setting may hold more of them: "P1=a=b" is pad "P1" with
    // setting "a=b".
    const size_t equals = body.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == body.size()) {
        return unknown(bytes);
    }
    Command command = named(bytes, CommandKind::kMux, body.substr(0, equals));
    command.setting = std::string(body.substr(equals + 1));
    return command;
}

// "<name>=<number>".
Command parse_variable(std::string_view bytes, std::string_view body) {
    // Here too the first equals sign splits, but the rest must be one whole number: "x=0x10"
    // stores 16, while "x=1=2" and "x=" are unknown.
    const size_t equals = body.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return unknown(bytes);
    }
    const std::optional<uint32_t> value =
        common::whole_number<uint32_t>(body.substr(equals + 1), common::Base::kPrefixed);
    if (!value) {
        return unknown(bytes);
    }
    Command command = named(bytes, CommandKind::kVariable, body.substr(0, equals));
    command.value = *value;
    return command;
}

// The seven characters of "filler=" are padded with 1492 x's to 1499, and the line feed makes
// 1500.
std::string filler_line() {
    std::string line = "filler=";
    line.resize(kLongLineLength - 1, 'x');
    line += '\n';
    return line;
}

}  // namespace

Command parse_command(std::string_view bytes) {
    std::string_view body = bytes;
    // Only one line feed is taken off, so "start\n\n" still holds one and is refused by the next
    // test.
    if (!body.empty() && body.back() == '\n') {
        body.remove_suffix(1);
    }
    // The explicit length 2 is needed to search for the NUL, which would otherwise end the
    // literal.
    if (body.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) {
        return unknown(bytes);
    }
    if (body == "start" || body == "stop") {
        return named(bytes, body == "start" ? CommandKind::kStart : CommandKind::kStop, "");
    }
    // A query is a query whatever it asks for: it never changes anything.
    if (body.size() > kQuerySuffix.size() && body.ends_with(kQuerySuffix)) {
        // Tested before the mux prefix, so "mux.P1=?" asks for a variable named "mux.P1" and never
        // sets a pad to "?". A bare "=?" is too short, and parse_variable refuses it for its empty
        // name.
        return named(bytes, CommandKind::kQuery, body.substr(0, body.size() - kQuerySuffix.size()));
    }
    // Whatever starts with the prefix stays with the pads: a malformed pad command is unknown and
    // is not tried as a variable.
    if (body.starts_with(kMuxPrefix)) {
        return parse_mux(bytes, body.substr(kMuxPrefix.size()));
    }
    return parse_variable(bytes, body);
}

std::string reply_lines(ReplyMode mode, const std::string &key,
                        const std::optional<std::string> &value,
                        const std::string &duplicate_value) {
    if (!value) {
        return {};
    }
    std::string key_line = key + "=" + *value + "\n";
    switch (mode) {
        case ReplyMode::kNormal:
            return key_line;
        case ReplyMode::kNone:
            return {};
        case ReplyMode::kExtraLines:
            // The first line's key begins with the key asked for, so a reader that compares only
            // the beginning would take the wrong line.
            return key + "_extra=0x1\nno equals sign here\n" + key_line + "trailer=0x2\n";
        case ReplyMode::kDuplicateLines:
            // The true value comes first, so a reader that lets later lines win ends up with the
            // other one.
            return key_line + key + "=" + duplicate_value + "\n";
        case ReplyMode::kLongLines:
            return filler_line() + key_line + filler_line();
    }
    // Reached only when mode holds none of the listed values.
    return key_line;
}

std::string hex_text(uint32_t value) {
    // The longest text is "0x" with eight digits and the final NUL, 11 bytes; 31 gives "0x1f".
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace zelkio::sim
