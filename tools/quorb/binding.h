// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Check binding: reading a check descriptor from its argument and resolving
// each operand to a module descriptor and a bit.
#ifndef QUORB_BINDING_H
#define QUORB_BINDING_H

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "check.h"
#include "zelkio.h"

namespace quorb {

// output-module:output-bit=input-module:input-bit. The character before each
// '/' of the scan set is a backslash, which belongs to the set; "Z-_" is a
// range (it brings in [ \ ] ^). The %n directives, which convert nothing,
// mark where each bit number's text begins and ends.
inline constexpr char kCheckDescriptorFormat[] =
    "%m[-a-z0-9A-Z-_+*$%%{}\\/|.]:%n%u%n=%m[-a-z0-9A-Z-_+*$%%{}\\/|.]:%n%d%n";

inline constexpr int32_t kHighestBit = 31;

// The four conversions of one descriptor. Owns the two module texts.
struct CheckDescriptor {
    CheckDescriptor() = default;
    ~CheckDescriptor();
    CheckDescriptor(const CheckDescriptor &) = delete;
    CheckDescriptor &operator=(const CheckDescriptor &) = delete;

    char *out_text = nullptr;
    unsigned out_bit = 0;
    char *in_text = nullptr;
    int in_bit = 0;
    // Each bit number as typed, without the blanks before it; views into the
    // argument.
    std::string_view out_bit_text;
    std::string_view in_bit_text;
};

// Reads `argument` with kCheckDescriptorFormat. True when all four
// conversions were made; whatever was read is released by `descriptor`.
bool read_check_descriptor(const char *argument, CheckDescriptor &descriptor) noexcept;

// Whether a decimal bit text, as the descriptor's conversion read it, holds
// a number that fits the conversion's type: 32-bit unsigned for the output
// (a minus sign negates modulo 2^32, so the magnitude must fit), 32-bit
// signed for the input. Formatted input wraps or saturates a number that
// does not fit, differently on 32- and 64-bit platforms.
bool bit_text_fits(std::string_view text, bool is_signed) noexcept;

// Where operands are looked up: the library's GetModule and GetModuleByName,
// or a test's table.
struct ModuleLookup {
    ModuleDescriptor *(*by_index)(uint32_t index, ModuleType *type);
    ModuleDescriptor *(*by_name)(const char *name, ModuleType *type);
};

// The module an operand names: a module text that the numeric-text rule
// accepts is an index, any other a name. Null when there is none; `type` is
// written only for a module found.
ModuleDescriptor *look_up_module(const char *module_text, ModuleType *type,
                                 const ModuleLookup &lookup) noexcept;

enum class BindFailure {
    kNone,
    kBitNumber,  // the magnitude exceeds 31
    kModule,     // no module has that index or name
    kType,       // the module is not a digital input (output) as the side needs
};

struct BindResult {
    BindFailure failure;
    uint32_t magnitude;  // of the bit number, also when it is out of range
};

// |bit_number| without overflow: the magnitude of INT32_MIN is 2^31.
inline uint32_t bit_magnitude(int32_t bit_number) noexcept {
    const auto bits = static_cast<uint32_t>(bit_number);
    return bit_number < 0 ? 0U - bits : bits;
}

// Fills one side of `check`: the bit number is tested before the module is
// looked up (look_up_module), then the module's type. On failure the check
// is left as it was.
[[nodiscard]] BindResult bind_module(LoopbackCheck &check, const char *module_text,
                                     int32_t bit_number, bool is_input,
                                     const ModuleLookup &lookup) noexcept;

// The one-line message for a failed bind_module.
void report_bind_failure(FILE *err, const BindResult &result, const char *module_text,
                         bool is_input) noexcept;

}  // namespace quorb

#endif
