// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "factory/factory_image.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "factory/crc32.h"
#include "factory/document_text.h"
#include "factory/mtd_table.h"

namespace zelkio {
namespace {

// The factory cache, one per process, written only by the one load that
// factory_once runs; pthread_once also publishes it to every caller.
// factory_state: 1 loaded, negative: the load failed with this negated
// errno. A loaded image and document are never released.
pthread_once_t factory_once = PTHREAD_ONCE_INIT;
int32_t factory_state = 0;
unsigned char *factory_image = nullptr;
int32_t factory_image_len = 0;
xmlDoc *factory_doc = nullptr;

constexpr size_t kTrailerSize = 4;

// libxml2 must neither print diagnostics of its own nor reach the network.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

uint32_t load_le32(const unsigned char *bytes) noexcept {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The document bytes gathered so far, grown to exactly their count.
struct ImageBuffer {
    unsigned char *data = nullptr;
    size_t length = 0;
};

int append(ImageBuffer &image, const unsigned char *bytes, size_t count) noexcept {
    if (count == 0) {
        return 0;
    }
    if (count > static_cast<size_t>(INT32_MAX) - image.length) {
        return -EOVERFLOW;  // the length must fit the signed 32-bit count
    }
    void *grown = std::realloc(image.data, image.length + count);
    if (grown == nullptr) {
        return -ENOMEM;
    }
    image.data = static_cast<unsigned char *>(grown);
    std::memcpy(image.data + image.length, bytes, count);
    image.length += count;
    return 0;
}

// Folds window positions 0, 1, ... into `reg` while four filled positions
// follow, comparing the CRC after each byte with those four. Returns the
// number of document bytes in the window at the first match, 0 without one.
size_t fold_to_trailer(uint32_t &reg, const unsigned char *window, size_t filled) noexcept {
    const size_t comparable = filled - kTrailerSize;
    for (size_t i = 0; i < comparable; ++i) {
        reg = crc32::fold(reg, window[i]);
        if (crc32::finish(reg) == load_le32(window + i + 1)) {
            return i + 1;
        }
    }
    return 0;
}

// Reads the open device into `image` up to its trailer or its end.
int read_to_trailer(int fd, ImageBuffer &image) noexcept {
    unsigned char window[kImageWindowSize];
    // Bytes at the window's start that are not folded yet: the last four of
    // the previous window, which served only as comparison bytes, or what a
    // short read left.
    size_t carried = 0;
    uint32_t reg = crc32::kPreset;
    for (;;) {
        const ssize_t got = read(fd, window + carried, sizeof window - carried);
        if (got < 0) {
            return -errno;
        }
        if (got == 0) {
            return append(image, window, carried);  // the end, no trailer matched
        }
        const size_t filled = carried + static_cast<size_t>(got);
        if (filled <= kTrailerSize) {
            carried = filled;
            continue;
        }
        if (const size_t document = fold_to_trailer(reg, window, filled); document != 0) {
            return append(image, window, document);
        }
        if (const int appended = append(image, window, filled - kTrailerSize); appended < 0) {
            return appended;
        }
        std::memmove(window, window + filled - kTrailerSize, kTrailerSize);
        carried = kTrailerSize;
    }
}

// The parse step: factory_doc from factory_image, or -EINVAL with the
// message when parse_factory_document finds no document.
int getdoc() noexcept {
    factory_doc = parse_factory_document(factory_image, factory_image_len);
    if (factory_doc == nullptr) {
        // A message that cannot be written has nowhere else to go.
        static_cast<void>(
            std::fprintf(stderr, "%s: error: document not parsed successfully.\n", "getdoc"));
        return -EINVAL;
    }
    return 0;
}

int load_document() noexcept {
    char device[kDevicePathSize];
    if (const int found = find_factory_device(device); found < 0) {
        return found;
    }
    if (const int read = read_crc_image(device, &factory_image, &factory_image_len); read < 0) {
        return read;
    }
    if (const int parsed = getdoc(); parsed < 0) {
        std::free(factory_image);
        factory_image = nullptr;
        factory_image_len = 0;
        return parsed;
    }
    return 0;
}

// The one load, run by pthread_once; callers arriving meanwhile wait for it.
void load_once() noexcept {
    const int loaded = load_document();
    factory_state = loaded < 0 ? loaded : 1;
}

}  // namespace

int read_crc_image(const char *path, unsigned char **image_out, int32_t *length_out) noexcept {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return -errno;
    }
    ImageBuffer image;
    int result = read_to_trailer(fd, image);
    close(fd);
    if (result == 0 && image.length == 0) {
        result = -ENODATA;  // an empty device holds no document
    }
    if (result < 0) {
        std::free(image.data);
        return result;
    }
    *image_out = image.data;
    *length_out = static_cast<int32_t>(image.length);
    return 0;
}

xmlDoc *parse_factory_document(const unsigned char *bytes, int32_t length) noexcept {
    xmlDoc *doc = xmlReadMemory(reinterpret_cast<const char *>(bytes), length, nullptr, nullptr,
                                kParseOptions);
    if (doc != nullptr && !expansion_within(doc, expansion_limit(static_cast<size_t>(length)))) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    return doc;
}

int load_factory_document() noexcept {
    // pthread_once allocates nothing and cannot fail with a valid control.
    static_cast<void>(pthread_once(&factory_once, load_once));
    return factory_state < 0 ? factory_state : 0;
}

xmlDoc *factory_document() noexcept {
    return factory_doc;
}

}  // namespace zelkio
