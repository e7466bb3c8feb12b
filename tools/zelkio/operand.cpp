// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "operand.h"

#include "common/whole_number.h"
#include "failure.h"

namespace zelkio::tool {

// Reads the word or bit an operand shows, and turns command-line text into line settings and
// numbers. The parsers return a value only when the whole check succeeds and otherwise throw a
// UsageError that quotes the text.
uint32_t observed_word(const Operand &operand) noexcept {
    return operand.type == ZELKIO_DIGITAL_OUTPUT ? operand.module->readback : operand.module->value;
}

uint32_t observed(const Operand &operand) noexcept {
    const uint32_t word = observed_word(operand);
    // Tests whether a bit was given, so bit 0 counts too. With word 40, bit 3 gives 5 & 1 = 1 and
    // bit 4 gives 2 & 1 = 0.
    return operand.bit ? (word >> *operand.bit) & 1U : word;
}

LineSetting resolve_setting(const std::string &text, const quorb::ModuleLookup &lookup) {
    // The last equals sign splits the text: "3:5=1" gives operand "3:5" and level "1".
    const size_t equals = text.rfind('=');
    if (equals == std::string::npos || text.find(':') == std::string::npos) {
        throw UsageError("invalid line setting: " + text + " (MOD:BIT=0 or MOD:BIT=1)");
    }
    const std::string level = text.substr(equals + 1);
    if (level != "0" && level != "1") {
        throw UsageError("invalid level in " + text + ": the level must be 0 or 1");
    }
    LineSetting setting{resolve_operand(text.substr(0, equals), lookup), level == "1"};
    if (setting.line.type != ZELKIO_DIGITAL_OUTPUT) {
        // Searching back from the equals sign cuts off the bit, so "3:5=1" is reported as module
        // 3.
        const std::string module_text = text.substr(0, text.rfind(':', equals));
        throw UsageError("module " + module_text + " is not digital output");
    }
    return setting;
}

uint32_t parse_positive(const std::string &text, const std::string &option) {
    // The final 1 is the lowest value accepted, so 0 is refused.
    const auto number = common::whole_number<uint32_t>(text, common::Base::kDecimal, 1);
    if (!number) {
        throw UsageError(option + " must be a whole number from 1 to 4294967295: " + text);
    }
    return *number;
}

int64_t parse_microseconds(const std::string &text, const std::string &option) {
    // Parsed as 32 bits and then widened: 0 is accepted, 4294967296 is refused.
    const auto number = common::whole_number<uint32_t>(text, common::Base::kDecimal);
    if (!number) {
        throw UsageError(option + " must be a whole number of microseconds: " + text);
    }
    return *number;
}

uint32_t parse_value(const std::string &text) {
    const auto number = common::whole_number<uint32_t>(text, common::Base::kPrefixed);
    if (!number) {
        throw UsageError("invalid value: " + text +
                         " (0 to 4294967295: decimal, 0x hexadecimal or leading-0 octal)");
    }
    return *number;
}

}  // namespace zelkio::tool
