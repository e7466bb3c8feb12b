// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Output helpers shared by the subcommands: number formats, the tester's
// time stamp, JSON lines and text that a FILE writer produces.
#ifndef ZELKIO_TOOL_OUTPUT_H
#define ZELKIO_TOOL_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/captured_text.h"

namespace zelkio::tool {

// The parts with `separator` between them.
std::string joined(const std::vector<std::string> &parts, const char *separator);

// "0x%08x".
std::string hex_word(uint32_t word);

using common::captured_text;

// The tester's "YYYY/MM/DD hh:mm:ss" for a time of day in microseconds,
// in local time.
std::string local_time_text(int64_t time_us);

// ".uuuuuu", the microseconds within the second of `us` (not negative).
std::string microsecond_fraction(int64_t us);

// One JSON document on one line of standard output.
void print_json_line(const nlohmann::ordered_json &document);

}  // namespace zelkio::tool

#endif
