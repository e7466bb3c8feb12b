// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "control/exchange.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "control/split_line.h"

namespace zelkio::control {
namespace {

// The length of what snprintf formatted into a CommandBuffer, or a negative
// errno.
int command_length(int formatted) noexcept {
    if (formatted < 0) {
        return -errno;
    }
    return formatted > kLineReadLimit ? -ENAMETOOLONG : formatted;
}

}  // namespace

int refuse_line_feed(const char *text) noexcept {
    return std::strchr(text, '\n') != nullptr ? -EINVAL : 0;
}

int refuse_bad_name(const char *name) noexcept {
    if (name[0] == '\0' || std::strchr(name, '=') != nullptr) {
        return -EINVAL;
    }
    return refuse_line_feed(name);
}

int send_command(const char *command, size_t length) noexcept {
    const int fd = ::open(kControlPath, O_RDWR);
    if (fd < 0) {
        return -errno;
    }
    // The error is kept in the result, so the close cannot overwrite it.
    const int result = ::write(fd, command, length) < 0 ? -errno : 0;
    static_cast<void>(::close(fd));
    return result;
}

int send_formatted_command(const CommandBuffer &command, int formatted) noexcept {
    const int length = command_length(formatted);
    return length < 0 ? length : send_command(command, static_cast<size_t>(length));
}

int send_formatted_query(const CommandBuffer &query, int formatted, FILE **stream) noexcept {
    const int length = command_length(formatted);
    if (length < 0) {
        return length;
    }
    FILE *file = std::fopen(kControlPath, "w+t");
    if (file == nullptr) {
        return -errno;
    }
    // Past the stream's buffer, so that the query goes out in one write.
    if (::write(fileno(file), query, static_cast<size_t>(length)) < 0) {
        const int error = errno;
        static_cast<void>(std::fclose(file));
        return -error;
    }
    *stream = file;
    return 0;
}

bool next_reply_for(FILE *stream, CommandBuffer &buffer, const char *name, char **value) noexcept {
    while (std::fgets(buffer, kLineReadLimit, stream) != nullptr) {
        char *key = nullptr;
        char *text = nullptr;
        if (split_key_value(buffer, &key, &text, kMallocAllocator) == 0) {
            continue;
        }
        const bool matches = std::strcmp(key, name) == 0;
        std::free(key);
        if (matches) {
            *value = text;
            return true;
        }
        std::free(text);
    }
    return false;
}

}  // namespace zelkio::control
