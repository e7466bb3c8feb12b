// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "flash/factory_image.h"

#include "factory/crc32.h"

namespace zelkio::sim {

// Builds a partition image in memory by appending a checksum to the document and padding the rest
// as erased flash.
uint32_t crc32(std::string_view bytes) {
    return zelkio::crc32::compute(0, reinterpret_cast<const unsigned char *>(bytes.data()),
                                  bytes.size());
}

std::optional<std::string> factory_image(std::string_view document, size_t size) {
    // The first test keeps the unsigned subtraction from wrapping. With size 10, a 12-byte
    // document stops there, and a 7-byte one leaves 3 bytes, too few for the CRC.
    if (document.size() > size || size - document.size() < kCrcSize) {
        return std::nullopt;
    }
    std::string image(document);
    const uint32_t crc = crc32(document);
    for (size_t i = 0; i < kCrcSize; ++i) {
        // A CRC of 0x12345678 is appended as 78 56 34 12.
        image.push_back(static_cast<char>((crc >> (8 * i)) & 0xFFU));
    }
    return erased_to(std::move(image), size);
}

std::string erased_to(std::string content, size_t size) {
    if (content.size() < size) {
        content.append(size - content.size(), static_cast<char>(kErasedByte));
    }
    return content;
}

}  // namespace zelkio::sim
