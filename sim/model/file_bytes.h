// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Reading the files a user names: a model, the files it names, an XML
// document for an image. Only a regular file is read, and only up to a
// limit, so that a FIFO, a device or an endless file is refused at once
// instead of blocking or filling memory.
#ifndef ZELKIO_SIM_MODEL_FILE_BYTES_H
#define ZELKIO_SIM_MODEL_FILE_BYTES_H

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "flash/factory_image.h"

namespace zelkio::sim {

// The largest file read: what the largest partition holds. No model comes
// near it.
inline constexpr size_t kMaxFileSize = kMaxPartitionSize;

// A file that cannot be read. what() is "cannot read PATH: REASON".
class UnreadableFile : public std::runtime_error {
  public:
    UnreadableFile(const std::filesystem::path &path, std::string reason);
    const std::string &reason() const { return reason_; }

  private:
    std::string reason_;
};

// The whole of the regular file at `path`; throws UnreadableFile when it
// cannot be opened or read, is not a regular file (symlinks followed), or
// holds more than kMaxFileSize bytes. Never waits for a writer.
std::string read_regular_file(const std::filesystem::path &path);

// Which file `path` leads to (symlinks followed), however it is named;
// nothing when there is none.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity &) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path &path);

}  // namespace zelkio::sim

#endif
