// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Factory partitions built by the tests, with zlib's crc32 as the reference
// CRC, and a capture of standard error for the library's messages.
#ifndef ZELKIO_TESTS_FACTORY_FACTORY_RECORDS_H
#define ZELKIO_TESTS_FACTORY_FACTORY_RECORDS_H

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zelkio::test {

inline uint32_t reference_crc(std::string_view bytes) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline std::string le32(uint32_t word) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<char>((word >> (8 * i)) & 0xFFU);
    }
    return bytes;
}

inline std::string with_trailer(std::string_view document) {
    return std::string(document) + le32(reference_crc(document));
}

// `content` followed by erased flash up to `size` bytes.
inline std::string erased_to(std::string content, size_t size) {
    if (content.size() < size) {
        content.append(size - content.size(), '\xFF');
    }
    return content;
}

// The document, its CRC and erased flash: what the factory writes.
inline std::string factory_record(std::string_view document, size_t partition_size = 4096) {
    return erased_to(with_trailer(document), partition_size);
}

// Sends this process's standard error to a temporary file while alive.
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Everything written so far.
    std::string text() const {
        std::fflush(stderr);
        std::string out;
        char chunk[512];
        ssize_t got = 0;
        off_t at = 0;
        while ((got = pread(fileno(file_), chunk, sizeof chunk, at)) > 0) {
            out.append(chunk, static_cast<size_t>(got));
            at += got;
        }
        return out;
    }

  private:
    std::FILE *file_;
    int saved_;
};

}  // namespace zelkio::test

#endif
