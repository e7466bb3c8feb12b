// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The device reader on plain files and pipes: where it cuts, what it keeps,
// and that it leaves no descriptor and no buffer behind on any path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "factory/factory_image.h"
#include "factory_records.h"
#include "sim_root.h"

namespace {

namespace fs = std::filesystem;
using zelkio::test::le32;
using zelkio::test::reference_crc;

// What read_crc_image gave: the bytes, or the negated errno.
struct ReadResult {
    int result = 0;
    std::optional<std::string> bytes;
};

constexpr int32_t kUntouchedLength = -12345;

ReadResult read_image(const std::string &path) {
    unsigned char *image = nullptr;
    int32_t length = kUntouchedLength;
    ReadResult out;
    out.result = zelkio::read_crc_image(path.c_str(), &image, &length);
    if (out.result == 0) {
        out.bytes = std::string(reinterpret_cast<const char *>(image), static_cast<size_t>(length));
        std::free(image);
    } else {
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(length, kUntouchedLength) << "length written on failure";
    }
    return out;
}

// The reader's contract stated naively: the smallest N >= 1 whose four
// following bytes are the CRC of bytes 0..N-1; the whole device without one.
std::string expected_document(const std::string &device) {
    for (size_t n = 1; n + 4 <= device.size(); ++n) {
        if (device.compare(n, 4, le32(reference_crc(std::string_view(device).substr(0, n)))) == 0) {
            return device.substr(0, n);
        }
    }
    return device;
}

std::string random_bytes(std::mt19937 &random, size_t count) {
    std::string bytes(count, '\0');
    for (auto &b : bytes) {
        b = static_cast<char>(random());
    }
    return bytes;
}

class ReadCrcImage : public ::testing::Test {
  protected:
    void SetUp() override { descriptors_before_ = zelkio::test::open_descriptor_count(); }
    void TearDown() override {
        EXPECT_EQ(zelkio::test::open_descriptor_count(), descriptors_before_)
            << "descriptor left open";
    }

    std::string write(const std::string &bytes) {
        const fs::path path = dir_.path() / ("device" + std::to_string(files_++));
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    void expect_reads_as(const std::string &device, const std::string &label) {
        const ReadResult got = read_image(write(device));
        ASSERT_EQ(got.result, 0) << label;
        const std::string expected = expected_document(device);
        ASSERT_EQ(got.bytes->size(), expected.size()) << label;
        ASSERT_TRUE(*got.bytes == expected) << label;
    }

    zelkio::test::SimRoot dir_;  // a temporary directory, removed afterwards
    int files_ = 0;
    int descriptors_before_ = 0;
};

TEST_F(ReadCrcImage, OneByteDocument) {
    const ReadResult got = read_image(write(zelkio::test::factory_record("x", 64)));
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(*got.bytes, "x");
}

TEST_F(ReadCrcImage, DevicesOfOneToFourBytesAreReadWhole) {
    // "\0\0\0\0" is the CRC of no bytes: a comparison before the first byte
    // would cut it to nothing.
    for (const std::string &device : {std::string("<"), std::string("ab"), std::string(3, '\0'),
                                      std::string(4, '\0'), std::string("<a/>")}) {
        const ReadResult got = read_image(write(device));
        ASSERT_EQ(got.result, 0) << device.size();
        EXPECT_TRUE(*got.bytes == device) << device.size();
    }
}

// Documents that end just before, across and just after the edges of the
// 1024-byte reads, with and without erased flash behind the trailer.
TEST_F(ReadCrcImage, FindsTheTrailerAtEveryOffsetAroundTheReadEdges) {
    std::mt19937 random(1);
    std::vector<size_t> lengths;
    for (size_t edge : {size_t{0}, size_t{1024}, size_t{2048}, size_t{3072}}) {
        for (size_t n = edge < 12 ? 1 : edge - 12; n <= edge + 12; ++n) {
            lengths.push_back(n);
        }
    }
    for (size_t n : lengths) {
        const std::string document = random_bytes(random, n);
        for (size_t tail : {size_t{0}, size_t{1}, size_t{5}, size_t{1500}}) {
            const std::string device =
                zelkio::test::with_trailer(document) + std::string(tail, '\xFF');
            expect_reads_as(device,
                            "document " + std::to_string(n) + ", tail " + std::to_string(tail));
        }
    }
}

TEST_F(ReadCrcImage, WithoutTrailerTheWholeDeviceIsTheDocument) {
    std::mt19937 random(2);
    for (size_t size :
         {size_t{5}, size_t{6}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{1028},
          size_t{1029}, size_t{2047}, size_t{2048}, size_t{2052}, size_t{70000}}) {
        std::string device = random_bytes(random, size);
        expect_reads_as(device, "random " + std::to_string(size));
    }
    const ReadResult erased = read_image(write(std::string("<info/>") + std::string(5000, '\xFF')));
    ASSERT_EQ(erased.result, 0);
    EXPECT_EQ(erased.bytes->size(), 5007U);
}

TEST_F(ReadCrcImage, EarliestMatchInsideTheDocumentCutsIt) {
    const std::string head = "<info>early</info>";
    const std::string document = zelkio::test::with_trailer(head) + "<!-- the rest -->";
    const ReadResult got = read_image(write(zelkio::test::factory_record(document, 3000)));
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(*got.bytes, head);
}

TEST_F(ReadCrcImage, ShortReadsFromAPipeGiveTheSameDocument) {
    const fs::path fifo = dir_.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::mt19937 random(3);
    const std::string document = random_bytes(random, 2500);
    const std::string device = zelkio::test::with_trailer(document) + std::string(100, '\xFF');
    // Dribbles the bytes in pieces of 1 to 7 so that reads come back short,
    // the first ones shorter than a trailer.
    // The reader stops at the trailer and closes first.
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        size_t at = 0;
        for (size_t piece = 1; at < device.size(); piece = piece % 7 + 1) {
            const size_t count = std::min(piece, device.size() - at);
            if (::write(fd, device.data() + at, count) != static_cast<ssize_t>(count)) {
                break;  // the reader has stopped after the trailer
            }
            at += count;
            if (at < 40) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        close(fd);
    });
    const ReadResult got = read_image(fifo.string());
    writer.join();
    ASSERT_EQ(got.result, 0);
    EXPECT_TRUE(*got.bytes == document) << got.bytes->size();
}

TEST_F(ReadCrcImage, FailuresReturnTheErrnoAndStoreNothing) {
    const fs::path directory = dir_.path() / "directory";
    fs::create_directory(directory);
    EXPECT_EQ(read_image(directory.string()).result, -EISDIR);  // opens, then the read fails
    EXPECT_EQ(read_image((dir_.path() / "absent").string()).result, -ENOENT);
    EXPECT_EQ(read_image(write("")).result, -ENODATA);
}

}  // namespace
