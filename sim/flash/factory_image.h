// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The factory partition's image: the XML record, its CRC-32 and erased flash.
#ifndef ZELKIO_SIM_FLASH_FACTORY_IMAGE_H
#define ZELKIO_SIM_FLASH_FACTORY_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelkio::sim {

inline constexpr unsigned char kErasedByte = 0xFF;
inline constexpr size_t kCrcSize = 4;
// The largest partition the simulator makes: it keeps a mistyped size from
// filling the disk or memory.
inline constexpr uint32_t kMaxPartitionSize = 64U << 20;

// The library's CRC-32 (factory/crc32.h) of `bytes`, the one the driver
// checks the record with.
uint32_t crc32(std::string_view bytes);

// `document`, its CRC-32 least significant byte first, then 0xFF up to
// `size`; nothing when the document and its CRC do not fit.
std::optional<std::string> factory_image(std::string_view document, size_t size);

// `content` followed by erased bytes up to `size` (content must fit).
std::string erased_to(std::string content, size_t size);

}  // namespace zelkio::sim

#endif
