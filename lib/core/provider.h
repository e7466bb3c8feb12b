// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// The registry's table of module providers and the one provider it holds,
// the shared-memory mapping of the driver's descriptor table.
#ifndef ZELKIO_CORE_PROVIDER_H
#define ZELKIO_CORE_PROVIDER_H

#include <cstdint>

#include "zelkio.h"

namespace zelkio {

struct ModuleProvider {
    const char *name;  // non-null in every row but the end row
    int32_t (*init)();
    int32_t (*count)();
    ModuleDescriptor *(*get)(uint32_t index, ModuleType *type);
    ModuleDescriptor *(*find)(const char *name, ModuleType *type);
    int32_t (*index_of)(const char *name);
    // Whether the descriptors have a name field, and the NUL-terminated name
    // of local descriptor `index` (null without one). Both judge by the
    // descriptor size the provider serves, not by the exported variable.
    bool (*carries_names)();
    const char *(*name_of)(uint32_t index);
};

extern const ModuleProvider provider_table[];

// "kmem_modules": descriptors mapped from "/dev/mem".
int32_t kmem_init();
int32_t kmem_count();
ModuleDescriptor *kmem_get(uint32_t index, ModuleType *type);
ModuleDescriptor *kmem_find(const char *name, ModuleType *type);
int32_t kmem_index_of(const char *name);
bool kmem_carries_names();
const char *kmem_name_of(uint32_t index);
// Releases the mapping and closes "/dev/mem"; the provider then serves nothing.
void unmap_modules();

}  // namespace zelkio

#endif
