#include "core/descriptor.h"
#include "core/provider.h"

namespace zelkio {

const ModuleProvider provider_table[] = {
    {"kmem_modules", kmem_init, kmem_count, kmem_get, kmem_find, kmem_index_of},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace zelkio

using zelkio::ModuleProvider;
using zelkio::provider_table;

extern "C" {

ZELKIO_API int32_t ModulesInit(void) {
    int32_t total = 0;
    for (const ModuleProvider *p = provider_table; p->name != nullptr; ++p) {
        const int32_t result = p->init();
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
        index -= static_cast<uint32_t>(p->count());
    }
    return nullptr;
}

ZELKIO_API const char *GetModuleName(uint32_t index) {
    if (mod_size <= zelkio::kMinDescriptorSize) {
        return nullptr;
    }
    ModuleType ignored = 0;
    const ModuleDescriptor *found = GetModule(index, &ignored);
    if (found == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<const char *>(found) + zelkio::kNameOffset;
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
    if (mod_size <= zelkio::kMinDescriptorSize) {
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

ZELKIO_API uint32_t GetModuleSize(void) {
    return mod_size;
}

}  // extern "C"
