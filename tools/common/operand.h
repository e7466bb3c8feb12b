// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What zelkio and zelkiod read the same way: an operand (MOD or MOD:BIT)
// resolved to its module, and the driver names of var and mux, refused when
// they would name or change something else. A bad one is a UsageError.
#ifndef ZELKIO_COMMON_OPERAND_H
#define ZELKIO_COMMON_OPERAND_H

#include <cstdint>
#include <optional>
#include <string>

#include "binding.h"
#include "common/exit_status.h"
#include "zelkio.h"

namespace zelkio::common {

// A module, or one line of it. MOD is an index or a name as for the tester.
struct Operand {
    std::string text;  // as given
    ModuleDescriptor *module = nullptr;
    ModuleType type = 0;
    std::optional<uint32_t> bit;  // none: the whole word
};

// MOD or MOD:BIT, with BIT 0 to 31 in decimal.
Operand resolve_operand(const std::string &text, const quorb::ModuleLookup &lookup);

// The names and the pad setting that `var` and `mux` put into a driver
// command. A variable name may not begin with "mux.", which names a pad.
std::string parse_variable_name(const std::string &text);
std::string parse_pad_name(const std::string &text);
std::string parse_pad_mode(const std::string &text);

}  // namespace zelkio::common

#endif
