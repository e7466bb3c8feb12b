#include "commands.h"

#include <cstdio>

#include "core/numeric_text.h"

namespace zelkio::sim {
namespace {

constexpr std::string_view kMuxPrefix = "mux.";

Command unknown(std::string_view bytes) {
    Command command;
    command.kind = CommandKind::kUnknown;
    command.text = std::string(bytes);
    return command;
}

// "mux.<pad>?" or "mux.<pad>=<setting>", `body` without the prefix.
Command parse_mux(std::string_view bytes, std::string_view body) {
    Command command = unknown(bytes);
    if (const size_t equals = body.find('='); equals != std::string_view::npos) {
        command.kind = CommandKind::kMux;
        command.name = std::string(body.substr(0, equals));
        command.setting = std::string(body.substr(equals + 1));
    } else if (!body.empty() && body.back() == '?') {
        command.kind = CommandKind::kMuxQuery;
        command.name = std::string(body.substr(0, body.size() - 1));
    }
    return command;
}

// "<name>=?" or "<name>=<number>".
Command parse_variable(std::string_view bytes, std::string_view body) {
    Command command = unknown(bytes);
    const size_t equals = body.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return command;
    }
    const std::string name(body.substr(0, equals));
    const std::string value(body.substr(equals + 1));
    if (value == "?") {
        command.kind = CommandKind::kQuery;
        command.name = name;
        return command;
    }
    const NumericText number = parse_numeric_text(value.c_str());
    if (!value.empty() && number.accepted) {
        command.kind = CommandKind::kVariable;
        command.name = name;
        command.value = number.value;
    }
    return command;
}

std::string filler_line() {
    std::string line = "filler=";
    line.resize(kLongLineLength - 1, 'x');
    line += '\n';
    return line;
}

}  // namespace

Command parse_command(std::string_view bytes) {
    std::string_view body = bytes;
    if (!body.empty() && body.back() == '\n') {
        body.remove_suffix(1);
    }
    if (body.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) {
        return unknown(bytes);
    }
    if (body == "start" || body == "stop") {
        Command command = unknown(bytes);
        command.kind = body == "start" ? CommandKind::kStart : CommandKind::kStop;
        return command;
    }
    if (body.substr(0, kMuxPrefix.size()) == kMuxPrefix) {
        return parse_mux(bytes, body.substr(kMuxPrefix.size()));
    }
    return parse_variable(bytes, body);
}

std::string reply_lines(ReplyMode mode, const std::string &key,
                        const std::optional<std::string> &value,
                        const std::string &duplicate_value) {
    std::string key_line = value ? key + "=" + *value + "\n" : std::string();
    switch (mode) {
        case ReplyMode::kNormal:
            return key_line;
        case ReplyMode::kNone:
            return {};
        case ReplyMode::kExtraLines:
            return key + "_extra=0x1\nno equals sign here\n" + key_line + "trailer=0x2\n";
        case ReplyMode::kDuplicateLines:
            return value ? key_line + key + "=" + duplicate_value + "\n" : std::string();
        case ReplyMode::kLongLines:
            return filler_line() + key_line + filler_line();
    }
    return key_line;
}

std::string hex_text(uint32_t value) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace zelkio::sim
