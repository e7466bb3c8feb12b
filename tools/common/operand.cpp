// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "common/operand.h"

#include <string_view>

#include "common/whole_number.h"

namespace zelkio::common {
namespace {

// What the driver's commands put before a pad's name: "mux.P9_12=gpio".
constexpr char kPadPrefix[] = "mux.";

// White space of the C locale, which a driver name may not begin or end with.
bool is_blank(char ch) {
    return std::string_view(" \t\n\v\f\r").find(ch) != std::string_view::npos;
}

// `text` between double quotes, so that a blank at either end shows.
std::string quoted(const std::string &text) {
    return "\"" + text + "\"";
}

// A name or setting that goes into a driver command as one word of
// NAME=VALUE: not empty, no '=' or line feed that would start another word
// or command, no blank at either end that the driver would not match.
std::string driver_word(const std::string &text, const std::string &what) {
    if (text.empty()) {
        throw UsageError("the " + what + " is empty");
    }
    if (text.find_first_of("=\n") != std::string::npos) {
        throw UsageError("invalid " + what + " " + quoted(text) + ": it holds '=' or a line feed");
    }
    if (is_blank(text.front()) || is_blank(text.back())) {
        throw UsageError("invalid " + what + " " + quoted(text) +
                         ": it begins or ends with a blank");
    }
    return text;
}

uint32_t parse_bit(const std::string &text, const std::string &operand) {
    const auto bit =
        common::whole_number<uint32_t>(text, common::Base::kDecimal, 0, quorb::kHighestBit);
    if (!bit) {
        throw UsageError("invalid bit number in " + operand + ": the bit must be 0 to 31");
    }
    return *bit;
}

ModuleDescriptor *find_module(const std::string &module_text, ModuleType &type,
                              const quorb::ModuleLookup &lookup) {
    ModuleDescriptor *module =
        module_text.empty() ? nullptr : quorb::look_up_module(module_text.c_str(), &type, lookup);
    if (module == nullptr) {
        throw UsageError("invalid module: " + module_text);
    }
    return module;
}

}  // namespace

Operand resolve_operand(const std::string &text, const quorb::ModuleLookup &lookup) {
    Operand operand;
    operand.text = text;
    const size_t colon = text.rfind(':');
    const std::string module_text = text.substr(0, colon);
    if (colon != std::string::npos) {
        operand.bit = parse_bit(text.substr(colon + 1), text);
    }
    operand.module = find_module(module_text, operand.type, lookup);
    return operand;
}

std::string parse_variable_name(const std::string &text) {
    std::string name = driver_word(text, "variable name");
    if (name.starts_with(kPadPrefix)) {
        throw UsageError("invalid variable name " + quoted(name) + ": \"" + kPadPrefix +
                         "\" names a pad (zelkio mux sets it)");
    }
    return name;
}

std::string parse_pad_name(const std::string &text) {
    return driver_word(text, "pad name");
}

std::string parse_pad_mode(const std::string &text) {
    return driver_word(text, "pad setting");
}

}  // namespace zelkio::common
