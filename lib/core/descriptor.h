// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// Layout of one ModuleDescriptor, taken from the public header so that the
// library, the simulated driver and its model share one definition, and
// single-load access to its words.
#ifndef ZELKIO_CORE_DESCRIPTOR_H
#define ZELKIO_CORE_DESCRIPTOR_H

#include <cstddef>
#include <cstdint>

#include "zelkio.h"

namespace zelkio {

inline constexpr size_t kValueOffset = offsetof(ModuleDescriptor, value);
inline constexpr size_t kReadbackOffset = offsetof(ModuleDescriptor, readback);
inline constexpr size_t kTypeOffset = offsetof(ModuleDescriptor, type);
// The name follows the fixed head, when the descriptor is longer than it.
inline constexpr size_t kNameOffset = sizeof(ModuleDescriptor);
// The smallest descriptor that still holds its type word.
inline constexpr uint32_t kMinDescriptorSize = sizeof(ModuleDescriptor);
// Descriptor sizes are multiples of one word, so that every descriptor's
// words are aligned.
inline constexpr uint32_t kWordSize = sizeof(uint32_t);

inline constexpr uint32_t kDigitalInput = ZELKIO_DIGITAL_INPUT;
inline constexpr uint32_t kDigitalOutput = ZELKIO_DIGITAL_OUTPUT;

static_assert(kValueOffset == 12 && kReadbackOffset == 16 && kTypeOffset == 28 && kNameOffset == 32,
              "the driver's table layout is fixed");

// One 32-bit load from the mapping; the driver may change the word at any time.
inline uint32_t load_word(const unsigned char *descriptor, size_t offset) noexcept {
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(descriptor + offset),
                           __ATOMIC_RELAXED);
}

}  // namespace zelkio

#endif
