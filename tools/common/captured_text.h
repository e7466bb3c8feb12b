// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// What a function that writes to a stdio stream (the library's statistics,
// the tester's messages) writes, as a text.
#ifndef ZELKIO_COMMON_CAPTURED_TEXT_H
#define ZELKIO_COMMON_CAPTURED_TEXT_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace zelkio::common {

// What `write` writes to a stream, without a final line feed.
inline std::string captured_text(const std::function<void(FILE *)> &write) {
    char *data = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&data, &size);
    if (stream == nullptr) {
        throw std::bad_alloc();
    }
    write(stream);
    (void)std::fclose(stream);
    std::string text(data, size);
    std::free(data);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace zelkio::common

#endif
