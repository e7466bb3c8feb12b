// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The operands of get, set and watch (MOD, MOD:BIT, MOD:BIT=LEVEL), the
// numbers of the options and the names of var and mux, read strictly: a bad
// one is a UsageError. Operands and names are read as zelkiod reads them
// (common/operand.h).
#ifndef ZELKIO_TOOL_OPERAND_H
#define ZELKIO_TOOL_OPERAND_H

#include <cstdint>
#include <string>

#include "binding.h"
#include "common/operand.h"
#include "zelkio.h"

namespace zelkio::tool {

using common::Operand;
using common::parse_pad_mode;
using common::parse_pad_name;
using common::parse_variable_name;
using common::resolve_operand;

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

}  // namespace zelkio::tool

#endif
