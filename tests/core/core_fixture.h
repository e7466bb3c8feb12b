// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The library core as a test sees it: loaded fresh in a child process under a
// simulated root, with its exported functions and variables typed.
#ifndef ZELKIO_TESTS_CORE_CORE_FIXTURE_H
#define ZELKIO_TESTS_CORE_CORE_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "child.h"
#include "sim_root.h"
#include "zelkio.h"

namespace zelkio::test {

struct Core {
    LoadedLibrary lib;
    decltype(&::zelkio_lib_init) lib_init = ZELKIO_SYM(lib, zelkio_lib_init);
    decltype(&::zelkio_lib_shutdown) shutdown = ZELKIO_SYM(lib, zelkio_lib_shutdown);
    decltype(&::zelkio_lib_version) version = ZELKIO_SYM(lib, zelkio_lib_version);
    decltype(&::ModulesInit) modules_init = ZELKIO_SYM(lib, ModulesInit);
    decltype(&::GetModulesCount) count = ZELKIO_SYM(lib, GetModulesCount);
    decltype(&::GetModule) get = ZELKIO_SYM(lib, GetModule);
    decltype(&::GetModuleName) name_of = ZELKIO_SYM(lib, GetModuleName);
    decltype(&::GetModuleByName) by_name = ZELKIO_SYM(lib, GetModuleByName);
    decltype(&::GetModuleIndexByName) index_of = ZELKIO_SYM(lib, GetModuleIndexByName);
    decltype(&::GetModuleSize) size = ZELKIO_SYM(lib, GetModuleSize);
    uint32_t &map_base = *static_cast<uint32_t *>(lib.symbol("map_base"));
    uint32_t &map_size = *static_cast<uint32_t *>(lib.symbol("map_size"));
    uint32_t &mod_size = *static_cast<uint32_t *>(lib.symbol("mod_size"));
    uint32_t &mod_count = *static_cast<uint32_t *>(lib.symbol("mod_count"));
    DriverParam *params = static_cast<DriverParam *>(lib.symbol("params"));

    // The `found` flags of the four rows, in table order.
    std::vector<int> found() const {
        std::vector<int> flags;
        for (const DriverParam *row = params; row->name != nullptr; ++row) {
            flags.push_back(row->found);
        }
        return flags;
    }
};

// Modules named M0, M1, ... alternating digital output and digital input.
inline std::vector<FakeModule> numbered_modules(int count) {
    std::vector<FakeModule> modules;
    for (int i = 0; i < count; ++i) {
        modules.push_back({i % 2 == 0 ? ZELKIO_DIGITAL_OUTPUT : ZELKIO_DIGITAL_INPUT,
                           "M" + std::to_string(i), static_cast<uint32_t>(0x100 + i), 0});
    }
    return modules;
}

inline constexpr uint32_t kTableBase = 0x10000;  // page-aligned physical address

}  // namespace zelkio::test

#endif
