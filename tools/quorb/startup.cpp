// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "startup.h"

#include <cstring>

#include "messages.h"

namespace quorb {

bool library_ready(int32_t init_result, FILE *err) noexcept {
    if (init_result < 0) {
        // Negated in unsigned arithmetic: -INT32_MIN does not fit.
        const auto error = static_cast<int>(0U - static_cast<uint32_t>(init_result));
        (void)std::fprintf(err, kInitFailed, std::strerror(error));
        return false;
    }
    if (init_result == 0) {
        (void)std::fputs(kNoModules, err);
        return false;
    }
    return true;
}

namespace {

bool bind_side(LoopbackCheck &check, const char *module_text, int32_t bit_number,
               std::string_view bit_text, bool is_input, const ModuleLookup &lookup,
               FILE *err) noexcept {
    // The input's conversion is signed, the output's unsigned.
    if (!bit_text_fits(bit_text, is_input)) {
        (void)std::fprintf(err, kInvalidBitText, static_cast<int>(bit_text.size()),
                           bit_text.data());
        return false;
    }
    const BindResult result = bind_module(check, module_text, bit_number, is_input, lookup);
    if (result.failure == BindFailure::kNone) {
        return true;
    }
    report_bind_failure(err, result, module_text, is_input);
    return false;
}

}  // namespace

bool build_checks(std::span<char *const> arguments, const ModuleLookup &lookup, FILE *err,
                  std::vector<LoopbackCheck> &checks) {
    checks.clear();
    checks.reserve(arguments.size());
    for (const char *argument : arguments) {
        CheckDescriptor descriptor;
        if (!read_check_descriptor(argument, descriptor)) {
            (void)std::fprintf(err, kInvalidDescriptor, argument);
            return false;
        }
        LoopbackCheck check{};
        // The output's bit number came from the unsigned conversion; a value
        // of 2^31 or more counts as the negative number with the same bits.
        if (!bind_side(check, descriptor.in_text, descriptor.in_bit, descriptor.in_bit_text, true,
                       lookup, err) ||
            !bind_side(check, descriptor.out_text, static_cast<int32_t>(descriptor.out_bit),
                       descriptor.out_bit_text, false, lookup, err)) {
            return false;
        }
        check.state = CHECK_RESTART;
        checks.push_back(check);
    }
    return true;
}

}  // namespace quorb
