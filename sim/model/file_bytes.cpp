// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "model/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zelkio::sim {
namespace {

// Loads a whole file into memory under a size limit, and tells whether two paths lead to the same
// file. A read opens the path without blocking, hands the descriptor to an owner that closes it on
// return or throw, checks the type on the open descriptor, and then reads until the end. Failures
// on that way leave as UnreadableFile, while the identity lookup answers with an empty optional.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string limit_text() {
    return "larger than " + std::to_string(kMaxFileSize >> 20) + " MiB";
}

}  // namespace

// The base is built before the member, so the message copies the reason before it is moved away.
UnreadableFile::UnreadableFile(const std::filesystem::path &path, std::string reason)
    : std::runtime_error("cannot read " + path.string() + ": " + reason),
      reason_(std::move(reason)) {}

std::string read_regular_file(const std::filesystem::path &path) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw UnreadableFile(path, std::strerror(errno));
    }
    const Descriptor file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw UnreadableFile(path, std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw UnreadableFile(path, "not a regular file");
    }
    // The size stat gives may be wrong (procfs says 0) or grow meanwhile:
    // the limit holds for what is read.
    std::string bytes;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        // Asks for at most one byte beyond the limit, enough to notice a file that is too large.
        // bytes never exceeds kMaxFileSize here, so wanted is at least 1 and a result of 0 can
        // only mean the end.
        const size_t wanted = std::min(buffer.size(), kMaxFileSize + 1 - bytes.size());
        const ssize_t got = ::read(fd, buffer.data(), wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw UnreadableFile(path, std::strerror(errno));
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer.data(), static_cast<size_t>(got));
        if (bytes.size() > kMaxFileSize) {
            throw UnreadableFile(path, limit_text());
        }
    }
}

std::optional<FileIdentity> file_identity(const std::filesystem::path &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace zelkio::sim
