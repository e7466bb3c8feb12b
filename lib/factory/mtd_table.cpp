// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "factory/mtd_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zelkio {
namespace {

// One table line: "mtd2: 00040000 00010000 \"factory\"". Only the device name
// in front of the first colon and the first quoted text behind it count.
struct TableLine {
    const char *device;     // NUL-terminated, cut at the colon
    const char *partition;  // between the quotes, not terminated
    size_t partition_length;
};

// Splits `line` in place; false for a line without a colon or without two
// double quotes behind it.
bool split_table_line(char *line, TableLine &out) noexcept {
    char *colon = std::strchr(line, ':');
    if (colon == nullptr) {
        return false;
    }
    *colon = '\0';
    out.device = line;
    const char *open_quote = std::strchr(colon + 1, '"');
    if (open_quote == nullptr) {
        return false;
    }
    const char *close_quote = std::strchr(open_quote + 1, '"');
    if (close_quote == nullptr) {
        return false;
    }
    out.partition = open_quote + 1;
    out.partition_length = static_cast<size_t>(close_quote - out.partition);
    return true;
}

bool names_factory(const TableLine &line) noexcept {
    return line.partition_length == sizeof kFactoryPartition - 1 &&
           std::memcmp(line.partition, kFactoryPartition, line.partition_length) == 0;
}

// A device name is shorter than the line buffer that held it, so the path
// always fits.
void make_device_path(const char *device, char (&path)[kDevicePathSize]) noexcept {
    constexpr size_t kDirLength = sizeof kDeviceDir - 1;
    const size_t device_length = std::strlen(device);
    std::memcpy(path, kDeviceDir, kDirLength);
    std::memcpy(path + kDirLength, device, device_length + 1);
}

}  // namespace

int find_factory_device(char (&path)[kDevicePathSize]) noexcept {
    std::FILE *table = std::fopen(kMtdTablePath, "rt");
    if (table == nullptr) {
        return -errno;
    }
    int result = -ENOENT;
    bool header_skipped = false;
    // A line longer than the buffer arrives in pieces; each piece is taken
    // as a line of its own.
    char line[kLineBufferSize];
    while (std::fgets(line, sizeof line, table) != nullptr) {
        TableLine fields{};
        const bool split = split_table_line(line, fields);
        if (fields.device != nullptr && !header_skipped && std::strcmp(fields.device, "dev") == 0) {
            header_skipped = true;  // the "dev: size erasesize name" header
            continue;
        }
        if (split && names_factory(fields)) {
            make_device_path(fields.device, path);
            result = 0;  // a later line naming it replaces this one
        }
    }
    if (std::ferror(table) != 0) {
        result = errno != 0 ? -errno : -EIO;
    }
    static_cast<void>(std::fclose(table));  // read-only: nothing is lost
    return result;
}

}  // namespace zelkio
