#include "binding.h"

#include <cstdlib>

#include "core/numeric_text.h"
#include "messages.h"

namespace quorb {

CheckDescriptor::~CheckDescriptor() {
    std::free(out_text);
    std::free(in_text);
}

bool read_check_descriptor(const char *argument, CheckDescriptor &descriptor) noexcept {
    std::free(descriptor.out_text);
    std::free(descriptor.in_text);
    descriptor.out_text = nullptr;
    descriptor.in_text = nullptr;
    // glibc assigns each %m copy as soon as it is made, so a partial match
    // leaves copies for the destructor to release. The allocating %m is a
    // POSIX extension that -Wpedantic flags for ISO C++.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    const int conversions =
        std::sscanf(argument, kCheckDescriptorFormat, &descriptor.out_text, &descriptor.out_bit,
                    &descriptor.in_text, &descriptor.in_bit);
#pragma GCC diagnostic pop
    return conversions == 4;
}

ModuleDescriptor *look_up_module(const char *module_text, ModuleType *type,
                                 const ModuleLookup &lookup) noexcept {
    const zelkio::NumericText number = zelkio::parse_numeric_text(module_text);
    if (number.accepted) {
        return lookup.by_index(number.value, type);
    }
    return lookup.by_name(module_text, type);
}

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
