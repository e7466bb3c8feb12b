// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The factory device reader and the record parse on any partition contents:
// the image must be a prefix of the device, and a found trailer must be the
// CRC-32 of the bytes before it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libxml/parser.h>

#include "factory/crc32.h"
#include "factory/factory_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int fd = memfd_create("factory", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    unsigned char *image = nullptr;
    int32_t length = -1;
    const int result = zelkio::read_crc_image(path, &image, &length);
    close(fd);
    if (size == 0) {
        if (result != -ENODATA || image != nullptr) {
            std::abort();
        }
        return 0;
    }
    if (result != 0 || length <= 0 || static_cast<size_t>(length) > size ||
        std::memcmp(image, data, static_cast<size_t>(length)) != 0) {
        std::abort();
    }
    // The document ends at the first N whose next four bytes are the CRC of
    // bytes 0..N-1; without one, it is the whole device.
    const auto n = static_cast<size_t>(length);
    uint32_t reg = zelkio::crc32::kPreset;
    for (size_t i = 0; i < n; ++i) {
        reg = zelkio::crc32::fold(reg, data[i]);
        uint32_t next = 0;
        const bool room = i + 5 <= size;
        if (room) {
            std::memcpy(&next, data + i + 1, 4);
        }
        const bool match = room && zelkio::crc32::finish(reg) == next;
        if (match != (i + 1 == n && n < size)) {
            std::abort();
        }
    }
    xmlDoc *doc = xmlReadMemory(reinterpret_cast<const char *>(image), length, nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlFreeDoc(doc);
    std::free(image);
    return 0;
}
