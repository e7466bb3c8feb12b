// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "binding.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "core/numeric_text.h"
#include "messages.h"

namespace quorb {
namespace {

// The text between two %n marks, without the blanks the conversion skipped.
std::string_view bit_text(const char *argument, int begin, int end) noexcept {
    std::string_view text(argument + begin, static_cast<size_t>(end - begin));
    // The first %n is stored before %u or %d skips leading white space, so the span can start with
    // blanks. The cast keeps a negative char out of isspace, where it would be undefined.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

// Both texts come from sscanf's %m, which allocates with malloc, so free is the matching release;
// a side that was never read is null and free ignores it.
CheckDescriptor::~CheckDescriptor() {
    std::free(out_text);
    std::free(in_text);
}

// A descriptor can be read into again: the old texts are released first and set to null, so that a
// match that stops early leaves no freed pointer for the destructor to free a second time.
bool read_check_descriptor(const char *argument, CheckDescriptor &descriptor) noexcept {
    std::free(descriptor.out_text);
    std::free(descriptor.in_text);
    descriptor.out_text = nullptr;
    descriptor.in_text = nullptr;
    int out_begin = 0;
    int out_end = 0;
    int in_begin = 0;
    int in_end = 0;
    // glibc assigns each %m copy as soon as it is made, so a partial match
    // leaves copies for the destructor to release. The allocating %m is a
    // POSIX extension that -Wpedantic flags for ISO C++.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    const int conversions = std::sscanf(
        argument, kCheckDescriptorFormat, &descriptor.out_text, &out_begin, &descriptor.out_bit,
        &out_end, &descriptor.in_text, &in_begin, &descriptor.in_bit, &in_end);
#pragma GCC diagnostic pop
    // The %n marks are not counted, so a full match returns 4 although eight pointers are passed.
    // On a smaller result the marks may be unset, and the bit texts are left unassigned.
    if (conversions != 4) {
        return false;
    }
    descriptor.out_bit_text = bit_text(argument, out_begin, out_end);
    descriptor.in_bit_text = bit_text(argument, in_begin, in_end);
    return true;
}

// Expects an optional sign followed by digits only, since each character is used as a digit
// unchecked. An empty text counts as 0 and fits.
bool bit_text_fits(std::string_view text, bool is_signed) noexcept {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    for (const char digit : text) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(digit - '0');
        if (magnitude > UINT32_MAX) {
            return false;  // stops before the product could overflow
        }
    }
    if (!is_signed) {
        return true;
    }
    // The negative side reaches one further: "-2147483648" fits, "2147483648" does not.
    return magnitude <= (negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX});
}

// The numeric rule alone decides which table is asked: a number with no module at that index
// returns null and is not tried again as a name.
ModuleDescriptor *look_up_module(const char *module_text, ModuleType *type,
                                 const ModuleLookup &lookup) noexcept {
    const zelkio::NumericText number = zelkio::parse_numeric_text(module_text);
    if (number.accepted) {
        return lookup.by_index(number.value, type);
    }
    return lookup.by_name(module_text, type);
}

// An input's sign selects inversion: -5 gives in_bit 5, in_mask 0x20 and in_invert 0x20, while 5
// gives in_invert 0. Bit 0 has no negative form, so it cannot be inverted this way. The check's
// timing fields and state are not set here.
BindResult bind_module(LoopbackCheck &check, const char *module_text, int32_t bit_number,
                       bool is_input, const ModuleLookup &lookup) noexcept {
    const uint32_t magnitude = bit_magnitude(bit_number);
    if (magnitude > static_cast<uint32_t>(kHighestBit)) {
        return {BindFailure::kBitNumber, magnitude};
    }
    ModuleType type = 0;
    ModuleDescriptor *module = look_up_module(module_text, &type, lookup);
    if (module == nullptr) {
        return {BindFailure::kModule, magnitude};
    }
    if (type != (is_input ? ZELKIO_DIGITAL_INPUT : ZELKIO_DIGITAL_OUTPUT)) {
        return {BindFailure::kType, magnitude};
    }
    // Needs the range test above, because shifting a 32-bit value by 32 or more is undefined. The
    // writes to check start only after the last test that can fail.
    const uint32_t mask = 1U << magnitude;
    if (is_input) {
        check.in_module = module;
        check.in_bit = static_cast<int32_t>(magnitude);
        check.in_mask = mask;
        check.in_invert = bit_number < 0 ? mask : 0;
    } else {
        // An output has no inverted form: the sign has no effect.
        check.out_module = module;
        check.out_bit = static_cast<int32_t>(magnitude);
        check.out_mask = mask;
        check.out_level = 0;
    }
    return {BindFailure::kNone, magnitude};
}

// Takes the same module_text and is_input that were given to bind_module, since the result carries
// only the failure and the magnitude. A rejected bit number is therefore reported without its
// sign: -40 is passed on as 40.
void report_bind_failure(FILE *err, const BindResult &result, const char *module_text,
                         bool is_input) noexcept {
    switch (result.failure) {
        case BindFailure::kNone:
            return;
        case BindFailure::kBitNumber:
            (void)std::fprintf(err, kInvalidBitNumber, result.magnitude);
            return;
        case BindFailure::kModule:
            (void)std::fprintf(err, kInvalidModule, module_text);
            return;
        case BindFailure::kType:
            (void)std::fprintf(err, kNotDigital, module_text, is_input ? "input" : "output");
            return;
    }
}

}  // namespace quorb
