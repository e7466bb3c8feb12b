// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// Splitting of one key=value line. The allocator is a parameter so that a
// test can make any one of the two copies fail; the library passes malloc.
#ifndef ZELKIO_CONTROL_SPLIT_LINE_H
#define ZELKIO_CONTROL_SPLIT_LINE_H

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace zelkio::control {

struct Allocator {
    void *(*allocate)(size_t size) noexcept;
    void (*release)(void *block) noexcept;
};

namespace detail {

inline void *allocate_with_malloc(size_t size) noexcept {
    return std::malloc(size);
}
inline void release_with_free(void *block) noexcept {
    std::free(block);
}

}  // namespace detail

// Copies handed to callers must be releasable with free.
inline constexpr Allocator kMallocAllocator{detail::allocate_with_malloc,
                                            detail::release_with_free};

namespace detail {

// The calling thread's locale decides; the byte is taken as unsigned so that
// bytes above 0x7F are classified, not passed as negative values.
inline bool is_space(char c) noexcept {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

inline const char *skip_space(const char *begin, const char *end) noexcept {
    while (begin < end && is_space(*begin)) {
        ++begin;
    }
    return begin;
}

inline const char *trim_back(const char *begin, const char *end) noexcept {
    while (end > begin && is_space(end[-1])) {
        --end;
    }
    return end;
}

inline char *copy_text(const char *begin, const char *end, const Allocator &allocator) noexcept {
    const auto length = static_cast<size_t>(end - begin);
    auto *copy = static_cast<char *>(allocator.allocate(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, begin, length);
        copy[length] = '\0';
    }
    return copy;
}

}  // namespace detail

// Splits `line` at its first '=' into a trimmed key and a trimmed value and
// stores a copy of each part whose address is not null. 1 on success; 0 when
// there is no '=' or a copy cannot be made, with nothing stored, nothing left
// allocated and errno as the allocator left it.
inline int split_key_value(const char *line, char **key, char **value,
                           const Allocator &allocator) noexcept {
    const char *equals = std::strchr(line, '=');
    if (equals == nullptr) {
        return 0;
    }
    const char *key_begin = detail::skip_space(line, equals);
    const char *key_end = detail::trim_back(key_begin, equals);
    const char *line_end = equals + std::strlen(equals);
    const char *value_begin = detail::skip_space(equals + 1, line_end);
    const char *value_end = detail::trim_back(value_begin, line_end);

    char *key_copy = nullptr;
    if (key != nullptr) {
        key_copy = detail::copy_text(key_begin, key_end, allocator);
        if (key_copy == nullptr) {
            return 0;
        }
    }
    if (value != nullptr) {
        char *value_copy = detail::copy_text(value_begin, value_end, allocator);
        if (value_copy == nullptr) {
            if (key_copy != nullptr) {
                const int error = errno;  // the allocator's, not the release's
                allocator.release(key_copy);
                errno = error;
            }
            return 0;
        }
        *value = value_copy;
    }
    if (key != nullptr) {
        *key = key_copy;
    }
    return 1;
}

}  // namespace zelkio::control

#endif
