// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The factory image: document, CRC-32 (checked against zlib's), erased tail.
#include "flash/factory_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace zelkio::sim {
namespace {

// Compares crc32 and factory_image with zlib, which serves as an independent reference for the
// checksum. The image is taken apart by offset: the document first, then four checksum bytes, then
// 0xFF up to the requested size. A size that cannot hold document and checksum must yield no
// image.
uint32_t zlib_crc(const std::string &bytes) {
    return static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(Crc32, AgreesWithZlib) {
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) {
        all_bytes.push_back(static_cast<char>(i));
    }
    for (const std::string &text :
         {std::string(), std::string("a"), std::string("123456789"), all_bytes,
          std::string(3000, '\xff'), std::string("<info><product/></info>\n")}) {
        EXPECT_EQ(crc32(text), zlib_crc(text)) << text.size() << " bytes";
    }
    EXPECT_EQ(crc32("123456789"), 0xCBF43926U) << "the check value of CRC-32/ISO-HDLC";
}

TEST(FactoryImage, IsDocumentCrcLeastSignificantFirstThenErased) {
    const std::string doc = "<info/>";
    const auto image = factory_image(doc, 32);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), 32U);
    EXPECT_EQ(image->substr(0, doc.size()), doc);
    const uint32_t crc = zlib_crc(doc);
    for (size_t i = 0; i < 4; ++i) {
        // The cast keeps a byte such as 0x9A at 154; a signed char would compare as a negative
        // number.
        EXPECT_EQ(static_cast<unsigned char>((*image)[doc.size() + i]), (crc >> (8 * i)) & 0xFFU);
    }
    // The seven-byte document and its checksum end at 11, so bytes 11 to 31 must all be 0xFF.
    EXPECT_EQ(image->find_first_not_of('\xff', doc.size() + 4), std::string::npos);
}

TEST(FactoryImage, FitsExactlyOrNotAtAll) {
    EXPECT_EQ(factory_image("abcd", 8)->size(), 8U);
    // Four bytes of document and four of checksum need eight; 7 cuts the checksum short and 2 even
    // the document.
    EXPECT_FALSE(factory_image("abcd", 7));
    EXPECT_FALSE(factory_image("abcd", 2));
}

}  // namespace
}  // namespace zelkio::sim
