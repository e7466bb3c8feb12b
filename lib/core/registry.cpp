// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "core/provider.h"

namespace zelkio {

// Presents the modules of the providers in the table as one numbered list, each row's modules
// following those of the rows before it. ModulesInit sets the providers up, and the lookups then
// walk the same rows, translating between global and local indexes by the counts. Row order
// therefore fixes the numbering, and the row with the null name ends each walk.
const ModuleProvider provider_table[] = {
    {"kmem_modules", kmem_init, kmem_count, kmem_get, kmem_find, kmem_index_of, kmem_carries_names,
     kmem_name_of},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

bool any_names() noexcept {
    for (const ModuleProvider *p = provider_table; p->name != nullptr; ++p) {
        if (p->carries_names()) {
            return true;
        }
    }
    return false;
}

}  // namespace
}  // namespace zelkio

using zelkio::ModuleProvider;
using zelkio::provider_table;

extern "C" {

// Calling this again makes kmem_init drop the old mapping first, so descriptor pointers handed out
// earlier become invalid.
ZELKIO_API int32_t ModulesInit(void) {
    int32_t total = 0;
    for (const ModuleProvider *p = provider_table; p->name != nullptr; ++p) {
        const int32_t result = p->init();
        // A negative errno ends the walk at once, leaving later rows uninitialised.
        if (result < 0) {
            return result;
        }
        total += result;
    }
    return total;
}

ZELKIO_API int32_t GetModulesCount(void) {
    int32_t total = 0;
    for (const ModuleProvider *p = provider_table; p->name != nullptr; ++p) {
        total += p->count();
    }
    return total;
}

ZELKIO_API ModuleDescriptor *GetModule(uint32_t index, ModuleType *type) {
    for (const ModuleProvider *p = provider_table; p->name != nullptr; ++p) {
        if (ModuleDescriptor *found = p->get(index, type)) {
            return found;
        }
        // A null from get means index is at least this row's count, so the subtraction cannot
        // wrap: with 8 modules here, index 10 becomes 2 in the next row.
        index -= static_cast<uint32_t>(p->count());
    }
    return nullptr;
}

// The provider that serves `index` decides, by the descriptor size it
// mapped: a program may have rewritten mod_size since.
ZELKIO_API const char *GetModuleName(uint32_t index) {
    for (const ModuleProvider *p = provider_table; p->name != nullptr; ++p) {
        const auto count = static_cast<uint32_t>(p->count());
        if (index < count) {
            return p->name_of(index);
        }
        index -= count;
    }
    return nullptr;
}

ZELKIO_API ModuleDescriptor *GetModuleByName(const char *name, ModuleType *type) {
    for (const ModuleProvider *p = provider_table; p->name != nullptr; ++p) {
        if (ModuleDescriptor *found = p->find(name, type)) {
            return found;
        }
    }
    return nullptr;
}

ZELKIO_API int32_t GetModuleIndexByName(const char *name) {
    // 0 is also the index of the first module, so the result alone does not show that names are
    // absent; GetModuleByName returns null in that case.
    if (!zelkio::any_names()) {  // 0, not -1
        return 0;
    }
    int32_t base = 0;
    for (const ModuleProvider *p = provider_table; p->name != nullptr; ++p) {
        const int32_t local = p->index_of(name);
        if (local != -1) {
            return base + local;
        }
        base += p->count();
    }
    return -1;
}

// Gives the exported variable as it stands, which differs from the size the lookups use if a
// program rewrites it after mapping.
ZELKIO_API uint32_t GetModuleSize(void) {
    return mod_size;
}

}  // extern "C"
