// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/descriptor.h"
#include "core/paths.h"
#include "core/provider.h"

namespace zelkio {
namespace {

// Provider state, process-wide: written by kmem_init and unmap_modules only.
int mem_fd = -1;
void *mapping = nullptr;
size_t mapping_length = 0;
unsigned char *module_base = nullptr;
int32_t module_count = 0;
// mod_size as mapped: a program may rewrite the exported variable later, and
// the lookups must keep to the table they were given.
uint32_t stride = 0;

// Descriptors the lookups may serve: those the driver reports that lie
// wholly inside the mapping. A count that is negative as a signed number is
// taken as "as many as fit".
int32_t served_count(uint32_t length) noexcept {
    const uint32_t fit = length / stride;
    const auto reported = static_cast<int32_t>(mod_count);
    if (reported < 0 || static_cast<uint32_t>(reported) > fit) {
        return static_cast<int32_t>(fit > INT32_MAX ? INT32_MAX : fit);
    }
    return reported;
}

// Room for the type word, and every word aligned: on ARM a misaligned load
// from an O_SYNC mapping of device memory may fault.
bool usable_descriptor_size(uint32_t size) noexcept {
    return size >= kMinDescriptorSize && size % kWordSize == 0;
}

unsigned char *descriptor_at(int32_t index) noexcept {
    return module_base + static_cast<size_t>(index) * stride;
}

// The descriptor size the lookups go by: the one mapped with while a mapping
// is in place (a program may rewrite mod_size later), else the variable as it
// stands, there being nothing to disagree with.
uint32_t lookup_stride() noexcept {
    return mapping != nullptr ? stride : mod_size;
}

// The name field spans bytes 32 .. stride-1. A name is compared with its NUL
// and only when that fits in the field, so a field without a NUL matches
// nothing and no comparison reads past its descriptor.
bool has_names() noexcept {
    return lookup_stride() > kMinDescriptorSize;
}

// `length` excludes the NUL, which is compared too.
bool name_matches(const unsigned char *descriptor, const char *name, size_t length) noexcept {
    return std::memcmp(descriptor + kNameOffset, name, length + 1) == 0;
}

int32_t first_named(const char *name) noexcept {
    const size_t length = std::strlen(name);
    if (length >= stride - kNameOffset) {
        return -1;  // longer than the name field can hold with its NUL
    }
    for (int32_t i = 0; i < module_count; ++i) {
        if (name_matches(descriptor_at(i), name, length)) {
            return i;
        }
    }
    return -1;
}

ModuleDescriptor *hand_out(int32_t index, ModuleType *type) noexcept {
    unsigned char *descriptor = descriptor_at(index);
    *type = load_word(descriptor, kTypeOffset);
    return reinterpret_cast<ModuleDescriptor *>(descriptor);
}

// A program started with a standard stream closed would get that number for
// physical memory, and its next printf would store text into the driver's
// table. The descriptor is moved above the three; -errno if it cannot be.
int clear_of_standard_streams(int fd) {
    if (fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved < 0 ? -error : moved;
}

}  // namespace

int32_t kmem_init() {
    const uint32_t base = map_base;
    const uint32_t length = map_size;
    unmap_modules();
    if (mod_count != 0 && !usable_descriptor_size(mod_size)) {
        return -EINVAL;  // map nothing
    }
    // O_CLOEXEC: the descriptor of physical memory must not leak into
    // programs that the client executes.
    const int opened = open(kMemoryPath, O_RDWR | O_SYNC | O_CLOEXEC);
    if (opened < 0) {
        return -errno;
    }
    const int fd = clear_of_standard_streams(opened);
    if (fd < 0) {
        return fd;
    }
    // The base is an unsigned 32-bit physical address: 0x80000000 and above
    // are ordinary table addresses, so the offset must be a 64-bit off_t.
    static_assert(sizeof(off_t) == sizeof(int64_t), "built without _FILE_OFFSET_BITS=64");
    void *address =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
    if (address == MAP_FAILED) {
        const int error = errno;
        close(fd);
        errno = error;
        return -error;
    }
    mem_fd = fd;
    mapping = address;
    mapping_length = length;
    module_base = static_cast<unsigned char *>(address);
    stride = mod_size;
    module_count = mod_count == 0 ? 0 : served_count(length);
    return module_count;
}

int32_t kmem_count() {
    return module_count;
}

ModuleDescriptor *kmem_get(uint32_t index, ModuleType *type) {
    if (index >= static_cast<uint32_t>(module_count)) {
        return nullptr;
    }
    return hand_out(static_cast<int32_t>(index), type);
}

ModuleDescriptor *kmem_find(const char *name, ModuleType *type) {
    if (!has_names() || module_count <= 0) {
        return nullptr;
    }
    const int32_t index = first_named(name);
    return index < 0 ? nullptr : hand_out(index, type);
}

int32_t kmem_index_of(const char *name) {
    if (!has_names() || module_count <= 0) {
        return -1;
    }
    return first_named(name);
}

bool kmem_carries_names() {
    return has_names();
}

// A field without its NUL is no name: a caller's "%s" would run into the
// next descriptor, or past the mapping.
const char *kmem_name_of(uint32_t index) {
    if (!has_names() || index >= static_cast<uint32_t>(module_count)) {
        return nullptr;
    }
    const auto *field =
        reinterpret_cast<const char *>(descriptor_at(static_cast<int32_t>(index)) + kNameOffset);
    return std::memchr(field, '\0', stride - kNameOffset) != nullptr ? field : nullptr;
}

void unmap_modules() {
    module_base = nullptr;
    module_count = 0;
    stride = 0;
    if (mapping != nullptr) {
        munmap(mapping, mapping_length);
        mapping = nullptr;
        mapping_length = 0;
    }
    if (mem_fd >= 0) {
        close(mem_fd);
        mem_fd = -1;
    }
}

}  // namespace zelkio
