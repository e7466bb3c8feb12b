// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The operands of get, set and watch (MOD, MOD:BIT, MOD:BIT=LEVEL), the
// numbers of the options and the names of var and mux, read strictly: a bad
// one is a UsageError.
#ifndef ZELKIO_TOOL_OPERAND_H
#define ZELKIO_TOOL_OPERAND_H

#include <cstdint>
#include <optional>
#include <string>

#include "binding.h"
#include "zelkio.h"

namespace zelkio::tool {

// A module, or one line of it. MOD is an index or a name as for the tester.
struct Operand {
    std::string text;  // as given
    ModuleDescriptor *module = nullptr;
    ModuleType type = 0;
    std::optional<uint32_t> bit;  // none: the whole word
};

// MOD or MOD:BIT, with BIT 0 to 31 in decimal.
Operand resolve_operand(const std::string &text, const quorb::ModuleLookup &lookup);

// The word an operand shows: an output's readback (what the driver
// applied), any other module's value. One 32-bit load.
uint32_t observed_word(const Operand &operand) noexcept;
// Its bit, 0 or 1; the word for a module operand.
uint32_t observed(const Operand &operand) noexcept;

// MOD:BIT=0 or MOD:BIT=1 on a digital output.
struct LineSetting {
    Operand line;
    bool level = false;
};
LineSetting resolve_setting(const std::string &text, const quorb::ModuleLookup &lookup);

// Options. Each names the option in its message.
uint32_t parse_positive(const std::string &text, const std::string &option);
int64_t parse_microseconds(const std::string &text, const std::string &option);  // >= 0
// A variable's value: 0 to 4294967295 in decimal, 0x hexadecimal or
// leading-0 octal, the whole text.
uint32_t parse_value(const std::string &text);

// The names and the pad setting that `var` and `mux` put into a driver
// command, refused when they would name or change something else. A
// variable name may not begin with "mux.", which names a pad.
std::string parse_variable_name(const std::string &text);
std::string parse_pad_name(const std::string &text);
std::string parse_pad_mode(const std::string &text);

}  // namespace zelkio::tool

#endif
