// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The directory that stands in for the controller's file system (layout in
// sim/preload/sim_paths.h): managed paths live at root + path, refusals in
// root/deny/<path>. A managed directory's parent (root/run) is made with
// the root, empty, as /run is after a boot.
#ifndef ZELKIO_SIM_ROOT_ROOT_DIRECTORY_H
#define ZELKIO_SIM_ROOT_ROOT_DIRECTORY_H

#include <filesystem>
#include <string_view>

namespace zelkio::sim {

class RootDirectory {
  public:
    // An empty `path` makes a fresh temporary directory, removed again with
    // this object. A given path is created when missing and must be empty;
    // either must pass common/trusted_directory.h (common::UsageError);
    // what the simulator put into it is removed again, the directory stays
    // unless this object created it.
    explicit RootDirectory(const std::filesystem::path &path = {});
    ~RootDirectory();
    RootDirectory(const RootDirectory &) = delete;
    RootDirectory &operator=(const RootDirectory &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // Where a managed path lives ("/dev/mem" -> root/dev/mem).
    std::filesystem::path file(std::string_view managed_path) const;

    // Every open of `managed_path` fails with `error` (0: allowed again).
    void deny(std::string_view managed_path, int error) const;
    // The errno that opens of `managed_path` fail with, 0 when allowed.
    int denied(std::string_view managed_path) const;

    // Writes `bytes` to the file behind `managed_path`, replacing whatever is
    // there (a directory included), creating parent directories.
    void write(std::string_view managed_path, std::string_view bytes) const;
    // Removes the file or directory behind `managed_path`.
    void remove(std::string_view managed_path) const;

  private:
    // What the simulator put into the root, and the root when it made it.
    void remove_contents() const noexcept;

    std::filesystem::path path_;
    bool created_ = false;
};

}  // namespace zelkio::sim

#endif
