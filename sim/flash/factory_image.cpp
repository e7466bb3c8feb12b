// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "flash/factory_image.h"

#include <array>

namespace zelkio::sim {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320U;

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < table.size(); ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1U) != 0 ? kPolynomial ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFU;
    for (const char ch : bytes) {
        crc = kTable[(crc ^ static_cast<unsigned char>(ch)) & 0xFFU] ^ (crc >> 8);
    }
    return ~crc;
}

std::optional<std::string> factory_image(std::string_view document, size_t size) {
    if (document.size() > size || size - document.size() < kCrcSize) {
        return std::nullopt;
    }
    std::string image(document);
    const uint32_t crc = crc32(document);
    for (size_t i = 0; i < kCrcSize; ++i) {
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
