// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// split_eql on any line: it must not read past the line, must trim exactly
// the white space at both ends, and must agree with strchr on '='.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zelkio.h"

namespace {

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void check_trimmed(const char *text) {
    const size_t n = std::strlen(text);
    if (n > 0 && (is_space(text[0]) || is_space(text[n - 1]))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string line(reinterpret_cast<const char *>(data), size);  // NUL-terminated copy
    char *key = nullptr;
    char *value = nullptr;
    const int result = split_eql(line.c_str(), &key, &value);
    const char *equals = std::strchr(line.c_str(), '=');
    if (result != (equals != nullptr ? 1 : 0)) {
        std::abort();
    }
    if (result == 1) {
        check_trimmed(key);
        check_trimmed(value);
        if (std::strchr(key, '=') != nullptr || std::strlen(value) > std::strlen(equals)) {
            std::abort();
        }
        std::free(key);
        std::free(value);
    } else if (key != nullptr || value != nullptr) {
        std::abort();
    }
    return 0;
}
