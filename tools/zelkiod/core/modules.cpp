// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "core/modules.h"

#include <algorithm>
#include <stdexcept>

#include "common/captured_text.h"
#include "startup.h"

namespace zelkio::daemon {

// Builds the table of modules that zelkiod serves. open_modules initialises the library, walks the
// module indices once and stores each module's info beside its descriptor, and kind_of sorts each
// type into a kind. The library's type value settles only the two digital kinds. Any other type is
// an analog output if the caller's list names it and an analog input if not.
ModuleKind kind_of(uint32_t type, const std::vector<uint32_t> &analog_output_types) {
    if (type == ZELKIO_DIGITAL_INPUT) {
        return ModuleKind::kDigitalInput;
    }
    if (type == ZELKIO_DIGITAL_OUTPUT) {
        return ModuleKind::kDigitalOutput;
    }
    const bool analog_output = std::find(analog_output_types.begin(), analog_output_types.end(),
                                         type) != analog_output_types.end();
    return analog_output ? ModuleKind::kAnalogOutput : ModuleKind::kAnalogInput;
}

const char *kind_name(ModuleKind kind) {
    switch (kind) {
        case ModuleKind::kDigitalInput:
            return "digital input";
        case ModuleKind::kDigitalOutput:
            return "digital output";
        case ModuleKind::kAnalogOutput:
            return "analog output";
        case ModuleKind::kAnalogInput:
            break;
    }
    return "analog input";
}

ModuleTable open_modules(const std::vector<uint32_t> &analog_output_types) {
    const int32_t init = zelkio_lib_init();
    // The text that library_ready prints decides the outcome, not its return value: empty text
    // means the library is ready, anything else becomes the exception's message.
    const std::string problem =
        common::captured_text([&](FILE *out) { (void)quorb::library_ready(init, out); });
    if (!problem.empty()) {
        throw std::runtime_error(problem);
    }
    ModuleTable table;
    const auto count = static_cast<uint32_t>(GetModulesCount());
    for (uint32_t i = 0; i < count; ++i) {
        ModuleType type = 0;
        ModuleDescriptor *descriptor = GetModule(i, &type);
        // A failed lookup ends the start rather than being skipped: a gap would shift later
        // entries, and position i in both vectors must stay module index i.
        if (descriptor == nullptr) {
            throw std::runtime_error("module " + std::to_string(i) + " cannot be looked up");
        }
        const char *name = GetModuleName(i);
        table.modules.push_back(
            {i, name == nullptr ? "" : name, kind_of(type, analog_output_types), type});
        table.descriptors.push_back(descriptor);
    }
    return table;
}

}  // namespace zelkio::daemon
