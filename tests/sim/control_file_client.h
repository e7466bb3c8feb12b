// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Plain libc clients of "/proc/zelk-io", used the way the library uses the
// driver's file, for the live control file's tests (run under the preload).
#ifndef ZELKIO_TESTS_SIM_CONTROL_FILE_CLIENT_H
#define ZELKIO_TESTS_SIM_CONTROL_FILE_CLIENT_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zelkio::test {

inline constexpr const char kControlPath[] = "/proc/zelk-io";
// The library's line limit: fgets with 1023 takes at most 1022 bytes.
inline constexpr int kLineLimit = 1023;

struct WriteOutcome {
    ssize_t result = 0;
    int error = 0;  // errno after the write when it failed
    bool opened = true;
    int open_error = 0;
};

// The whole file through a stream opened with `mode`, line by line.
inline std::string read_with_fopen(const char *mode, int *open_error = nullptr) {
    FILE *stream = std::fopen(kControlPath, mode);
    if (stream == nullptr) {
        if (open_error != nullptr) {
            *open_error = errno;
        }
        return {};
    }
    std::string text;
    char line[1024];
    while (std::fgets(line, kLineLimit, stream) != nullptr) {
        text += line;
    }
    (void)std::fclose(stream);
    return text;
}

// The whole file through open(O_RDONLY) and small reads.
inline std::string read_with_open() {
    const int fd = ::open(kControlPath, O_RDONLY);
    if (fd < 0) {
        return {};
    }
    std::string text;
    char chunk[7];  // small on purpose: the file must not care how it is read
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

// A command exchange: open O_RDWR, one write, close.
inline WriteOutcome write_command(std::string_view bytes) {
    WriteOutcome outcome;
    const int fd = ::open(kControlPath, O_RDWR);
    if (fd < 0) {
        outcome.opened = false;
        outcome.open_error = errno;
        return outcome;
    }
    outcome.result = ::write(fd, bytes.data(), bytes.size());
    outcome.error = outcome.result < 0 ? errno : 0;
    ::close(fd);
    return outcome;
}

struct QueryOutcome {
    WriteOutcome write;
    std::vector<std::string> lines;  // as fgets gave them, in pieces
};

// A query exchange: fopen "w+t", one write on fileno, fgets to the end.
inline QueryOutcome query(std::string_view bytes) {
    QueryOutcome outcome;
    FILE *stream = std::fopen(kControlPath, "w+t");
    if (stream == nullptr) {
        outcome.write.opened = false;
        outcome.write.open_error = errno;
        return outcome;
    }
    outcome.write.result = ::write(fileno(stream), bytes.data(), bytes.size());
    outcome.write.error = outcome.write.result < 0 ? errno : 0;
    if (outcome.write.result >= 0) {
        char line[1024];
        while (std::fgets(line, kLineLimit, stream) != nullptr) {
            outcome.lines.emplace_back(line);
        }
    }
    (void)std::fclose(stream);
    return outcome;
}

inline std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line;
    }
    return text;
}

}  // namespace zelkio::test

#endif
