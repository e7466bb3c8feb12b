// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The library's module table as zelkiod serves it: read once at start.
#ifndef ZELKIOD_CORE_MODULES_H
#define ZELKIOD_CORE_MODULES_H

#include <cstdint>
#include <vector>

#include "core/front_end.h"
#include "zelkio.h"

namespace zelkio::daemon {

struct ModuleTable {
    std::vector<ModuleInfo> modules;
    std::vector<ModuleDescriptor *> descriptors;  // per index
};

ModuleKind kind_of(uint32_t type, const std::vector<uint32_t> &analog_output_types);

// The "digital output" of `zelkio list`'s kinds, and list's "kind".
const char *kind_name(ModuleKind kind);

// Initialises the library and reads every module. Throws
// std::runtime_error with the tester's message when there is none.
ModuleTable open_modules(const std::vector<uint32_t> &analog_output_types);

}  // namespace zelkio::daemon

#endif
