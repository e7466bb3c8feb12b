// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The simulated driver's command language: what one command line on the
// control file means, and the reply lines a query gets in each reply mode.
#ifndef ZELKIO_SIM_CONTROL_COMMANDS_H
#define ZELKIO_SIM_CONTROL_COMMANDS_H

#include <optional>
#include <string>
#include <string_view>

#include "control_types.h"

namespace zelkio::sim {

// The command that `bytes` (one write, or one line of a raw stream) carries.
// One trailing '\n' ends it; bytes holding another line feed (or a NUL) are
// kUnknown, never two commands. Parsing is strict, and anything it does not
// recognise is kUnknown, which changes nothing:
//   "start", "stop"
//   "<name>=?"              a variable query (whatever the name holds)
//   "mux.<pad>?"            a pad query (whatever the pad name holds)
//   "mux.<pad>=<setting>"   a pad setting; pad and setting not empty
//   "<name>=<number>"       a variable write: the number a whole unsigned
//                           32-bit decimal, 0x hexadecimal or 0 octal
//                           number with nothing before or after it
Command parse_command(std::string_view bytes);

// The reply lines for a query of `key` (a variable or pad name) whose value
// text is `value` (nullopt: the driver has no such key) in `mode`.
//   kNormal          "<key>=<value>\n"
//   kNone            nothing
//   kExtraLines      "<key>_extra=0x1\n" "no equals sign here\n" the key line
//                    "trailer=0x2\n"
//   kDuplicateLines  the key line, then "<key>=<duplicate_value>\n"
//   kLongLines       a 1500-byte line "filler=xxx...\n", the key line, and
//                    another 1500-byte filler line (no '=' after byte 1022)
// A key the driver does not have gets nothing in every mode.
std::string reply_lines(ReplyMode mode, const std::string &key,
                        const std::optional<std::string> &value,
                        const std::string &duplicate_value);

// "0x<lower-case hex>", as the driver prints a variable.
std::string hex_text(uint32_t value);

// The value a duplicate line carries: another value than the true one.
inline constexpr uint32_t kDuplicateVariableValue = 0xdeadbeef;
inline constexpr const char kDuplicatePadSetting[] = "duplicate";
// Length of each filler line in kLongLines mode, line feed included.
inline constexpr size_t kLongLineLength = 1500;

}  // namespace zelkio::sim

#endif
