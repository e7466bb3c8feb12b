// Layout of one ModuleDescriptor and single-load access to its words.
#ifndef ZELKIO_CORE_DESCRIPTOR_H
#define ZELKIO_CORE_DESCRIPTOR_H

#include <cstddef>
#include <cstdint>

namespace zelkio {

inline constexpr size_t kValueOffset = 12;
inline constexpr size_t kReadbackOffset = 16;
inline constexpr size_t kTypeOffset = 28;
inline constexpr size_t kNameOffset = 32;
// The smallest descriptor that still holds its type word.
inline constexpr uint32_t kMinDescriptorSize = 32;

// One 32-bit load from the mapping; the driver may change the word at any time.
inline uint32_t load_word(const unsigned char *descriptor, size_t offset) noexcept {
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(descriptor + offset),
                           __ATOMIC_RELAXED);
}

}  // namespace zelkio

#endif
