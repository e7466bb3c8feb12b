// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "common/trusted_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/exit_status.h"

namespace zelkio::common {
namespace {

// The mode as ls -ld shows it in octal: "0777", "1777".
std::string octal_mode(mode_t mode) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Opens one directory of the path, never through a symbolic link: each
// directory above it passed already, so none of them can be swapped.
int open_directory(const std::string &path) {
    const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        return fd;
    }
    const int error = errno;
    struct stat status {};
    if ((error == ENOTDIR || error == ELOOP) && lstat(path.c_str(), &status) == 0 &&
        S_ISLNK(status.st_mode)) {
        throw UsageError(path + " is a symbolic link; give the path without one");
    }
    if (error == ENOTDIR || error == ENOENT) {
        throw UsageError(path + (error == ENOENT ? " does not exist" : " is not a directory"));
    }
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(error));
}

// Throws when someone but root and this user could change what `fd` holds:
// its owner, or its group and others when they may write it (a sticky
// directory lets them only make names of their own, which passes when
// `sticky_passes`).
void check_directory(int fd, const std::string &path, bool sticky_passes) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        throw std::runtime_error("cannot look at " + path + ": " + std::strerror(errno));
    }
    const uid_t self = geteuid();
    if (status.st_uid != 0 && status.st_uid != self) {
        throw UsageError(path + " belongs to uid " + std::to_string(status.st_uid) + ": only root" +
                         (self == 0 ? "" : " or uid " + std::to_string(self)) + " may own it");
    }
    const bool others_write = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (others_write && (!sticky_passes || (status.st_mode & S_ISVTX) == 0)) {
        throw UsageError(path + " is writable by others (mode " + octal_mode(status.st_mode) +
                         (sticky_passes ? ") and not sticky" : "): only its owner may write it"));
    }
}

}  // namespace

int open_trusted_directory(const std::string &path, Sticky sticky) {
    // Walked as written, ".." included: a lexically shortened path would
    // skip a directory the kernel passes through.
    std::vector<std::filesystem::path> parts;
    for (const std::filesystem::path &part : std::filesystem::absolute(path)) {
        if (!part.empty() && part != ".") {  // "a//b", "a/./b", a trailing slash
            parts.push_back(part);
        }
    }
    std::filesystem::path walked;
    int fd = -1;
    for (size_t i = 0; i < parts.size(); ++i) {
        walked /= parts[i];
        if (fd >= 0) {
            (void)close(fd);
        }
        fd = open_directory(walked.string());
        try {
            check_directory(fd, walked.string(), i + 1 < parts.size() || sticky == Sticky::kPasses);
        } catch (...) {
            (void)close(fd);
            throw;
        }
    }
    return fd;
}

}  // namespace zelkio::common
